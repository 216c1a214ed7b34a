#pragma once

#include "core/player/media_track.h"
#include "core/utils/json.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <string_view>
#include <variant>

namespace quorvel {

class PlayerSoundAndTracks;
class SoundAndTracksControls;

// A headless command about the player's sound and tracks:
// {"command":"volume","value":0..100}, {"command":"mute","value":true},
// {"command":"track","type":"audio"|"sub","id":N|null},
// {"command":"subtitles","file":"…"}, {"command":"subdelay","seconds":0.5}.
struct PlayerCommand {
    enum class Kind { volume, mute, track, subtitles, subtitleDelay };

    Kind kind = Kind::volume;
    int volume = 0;
    bool muted = false;
    MediaTrack::Kind trackKind = MediaTrack::Kind::audio;
    // None: no track of that kind.
    std::optional<int> trackId;
    QString file;
    double seconds = 0;
};

// The command a line names, or the French reason its members are wrong;
// nothing when `name` is none of these commands.
std::optional<std::variant<PlayerCommand, QString>> parsePlayerCommand(std::string_view name, const Json& line);

// The headless face of the room player's sound and tracks: carries out the
// commands, tells the player's reports as events ("sound", "tracks",
// "subDelay") and failures as "error", and adds them to "status".
class HeadlessPlayerFace : public QObject {
    Q_OBJECT

public:
    // Writes an event: its name and members.
    using EventWriter = std::function<void(const char* event, const Json& members)>;

    HeadlessPlayerFace(SoundAndTracksControls& controls, EventWriter write, QObject* parent = nullptr);

    // A command that changes nothing is answered at once with the state as it is.
    void run(const PlayerCommand& command);

    // "volume", "muted", "tracks" and "subDelay" of the status event; their
    // defaults before the player opens.
    static void addStatus(Json& status, const PlayerSoundAndTracks* sound);

private:
    void writeSound();
    void writeTracks();
    void writeSubtitleDelay();

    QPointer<SoundAndTracksControls> m_controls;
    QPointer<PlayerSoundAndTracks> m_sound;
    EventWriter m_write;
};

} // namespace quorvel
