#pragma once

// Every libmpv property, option and command name the application uses, so that
// a misspelt name cannot hide in a call site (libmpv reports it only at run time).
namespace quorvel::mpv_name {

// Properties read or observed.
inline constexpr const char* pause = "pause";
inline constexpr const char* timePos = "time-pos";
inline constexpr const char* duration = "duration";
inline constexpr const char* videoTrack = "vid";
inline constexpr const char* speed = "speed";
inline constexpr const char* volume = "volume";
inline constexpr const char* mute = "mute";
inline constexpr const char* trackList = "track-list";
inline constexpr const char* audioTrack = "aid";
inline constexpr const char* subtitleTrack = "sid";
inline constexpr const char* subtitleDelay = "sub-delay";
inline constexpr const char* pausedForCache = "paused-for-cache";

// Options set before the player starts.
inline constexpr const char* videoOutput = "vo";
inline constexpr const char* audioOutput = "ao";
inline constexpr const char* hardwareDecoding = "hwdec";
inline constexpr const char* gpuHardwareInterop = "gpu-hwdec-interop";
inline constexpr const char* youtubeDl = "ytdl";
inline constexpr const char* keepOpen = "keep-open";
inline constexpr const char* audioPitchCorrection = "audio-pitch-correction";

// Commands.
inline constexpr const char* loadFile = "loadfile";
inline constexpr const char* set = "set";
inline constexpr const char* seek = "seek";
inline constexpr const char* stop = "stop";
inline constexpr const char* addSubtitles = "sub-add";

// Command arguments and option values.
inline constexpr const char* absolute = "absolute";
inline constexpr const char* select = "select";
inline constexpr const char* yes = "yes";
inline constexpr const char* no = "no";
inline constexpr const char* automatic = "auto";
inline constexpr const char* outputNone = "null";
inline constexpr const char* outputRenderApi = "libmpv";

} // namespace quorvel::mpv_name
