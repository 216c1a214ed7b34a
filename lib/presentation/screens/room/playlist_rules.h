#pragma once

#include "data/models/playlist_model.h"

#include <QString>

#include <chrono>
#include <optional>

namespace quorvel {

// What the room's playlist shows and allows, as plain rules.
struct PlaylistRules {
    // How long the end of a video counts down before the room moves on.
    static constexpr int countdownSeconds = 5;
    // A player this close to the end has ended: the last frame stops short
    // of the duration by up to a frame, and a paused end a little more.
    static constexpr std::chrono::milliseconds endMargin{500};

    // The title a file is listed with: its name, without its folder.
    static QString titleOf(const QString& path);
    // Whether one more video may be added; a room without a playlist yet
    // starts one with its own video and the new one.
    static bool canAdd(const std::optional<PlaylistModel>& playlist);
    static bool atEnd(std::chrono::microseconds position, std::chrono::microseconds duration);
    // Whether a player at the end of the current entry counts down to the
    // next one: there is one, and nobody said not to for this entry.
    static bool countsDown(const std::optional<PlaylistModel>& playlist);

    static QString missingText(const QString& title);
    static QString countdownText(int secondsLeft);
    static QString wrongFileText(const QString& title);
};

} // namespace quorvel
