#pragma once

#include <chrono>

namespace quorvel {

// What the sync engine reads of the local player for the host's heartbeat;
// it never commands the player.
class PlayerView {
public:
    virtual ~PlayerView() = default;

    // Whether the player's state is the room's to tell: not before it has
    // opened the file, nor while it is moving to a state not yet its own
    // (one being applied, or a command of ours under way).
    virtual bool canReport() const = 0;
    virtual bool isPlaying() const = 0;
    virtual std::chrono::microseconds position() const = 0;
};

} // namespace quorvel
