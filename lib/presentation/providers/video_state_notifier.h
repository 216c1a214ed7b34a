#pragma once

#include <QObject>

#include <chrono>
#include <optional>

namespace quorvel {

// The local player as the application last heard of it. A value.
struct VideoPlayerState {
    std::chrono::microseconds currentPosition{};
    std::optional<std::chrono::microseconds> duration;
    bool isPlaying = false;
    bool isReady = false;

    // Members not given keep their value; none can be set back to none.
    VideoPlayerState copyWith(std::optional<std::chrono::microseconds> newPosition = std::nullopt,
                              std::optional<std::chrono::microseconds> newDuration = std::nullopt,
                              std::optional<bool> newIsPlaying = std::nullopt,
                              std::optional<bool> newIsReady = std::nullopt) const
    {
        return {newPosition.value_or(currentPosition), newDuration ? newDuration : duration,
                newIsPlaying.value_or(isPlaying), newIsReady.value_or(isReady)};
    }

    friend bool operator==(const VideoPlayerState&, const VideoPlayerState&) = default;
};

// Holds the application-wide playback state; every operation replaces it and
// announces the change.
class VideoStateNotifier : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    const VideoPlayerState& state() const { return m_state; }

    void setPlaying(bool playing) { setState(m_state.copyWith(std::nullopt, std::nullopt, playing)); }
    void setPosition(std::chrono::microseconds position) { setState(m_state.copyWith(position)); }
    void setDuration(std::chrono::microseconds duration) { setState(m_state.copyWith(std::nullopt, duration)); }
    void setReady() { setState(m_state.copyWith(std::nullopt, std::nullopt, std::nullopt, true)); }
    void reset() { setState(VideoPlayerState{}); }

Q_SIGNALS:
    void changed();

private:
    void setState(VideoPlayerState state)
    {
        m_state = state;
        Q_EMIT changed();
    }

    VideoPlayerState m_state;
};

} // namespace quorvel
