#pragma once

#include "core/player/sw_video_controller.h"
#include "core/utils/completion.h"
#include "core/utils/whole_ms.h"

#include <QCoro/QCoroTimer>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

// A scripted stand-in for the room's player. Like the real one it answers
// asynchronously: each command completes from the event loop, and its effect
// is then reported, each changed value by its signal. It records the commands
// it was given.
class FakeVideoController : public quorvel::SWVideoController {
public:
    explicit FakeVideoController(std::chrono::microseconds duration) : m_duration(duration) {}

    // Holds initialize and every command started while it is set, until it completes.
    std::optional<quorvel::Completion> gate;
    QStringList commands;
    // Seeks fail as the engine's do with no file loaded.
    bool refuseSeeks = false;

    QCoro::Task<> initialize() override
    {
        const bool alive = co_await answer(true);
        if (!alive)
            co_return;
        m_open = true;
        Q_EMIT durationChanged();
    }

    QCoro::Task<> play() override
    {
        commands.append(QStringLiteral("play"));
        const bool alive = co_await answer(true);
        if (!alive)
            co_return;
        setPlaying(true);
    }

    QCoro::Task<> pause() override
    {
        commands.append(QStringLiteral("pause"));
        const bool alive = co_await answer(true);
        if (!alive)
            co_return;
        setPlaying(false);
    }

    QCoro::Task<> seekTo(std::chrono::microseconds position) override
    {
        commands.append(QStringLiteral("seek %1").arg(quorvel::wholeMs(position)));
        const bool alive = co_await answer(false);
        if (!alive)
            co_return;
        if (refuseSeeks)
            throw quorvel::MpvError("property unavailable");
        setPosition(std::max(position, std::chrono::microseconds::zero()));
    }

    QCoro::Task<> setSpeed(double newSpeed) override
    {
        commands.append(QStringLiteral("speed %1").arg(newSpeed, 0, 'f', 3));
        const bool alive = co_await answer(false);
        if (alive && std::exchange(m_speed, newSpeed) != newSpeed)
            Q_EMIT speedChanged();
    }

    QCoro::Task<> open(QString path) override
    {
        commands.append(u"open " % path);
        const bool alive = co_await answer(true);
        if (!alive)
            co_return;
        setPlaying(false);
        setPosition(std::chrono::microseconds::zero());
    }

    QCoro::Task<> dispose() override
    {
        m_open = false;
        co_return;
    }

    bool isPlaying() const override { return m_playing; }
    std::chrono::microseconds position() const override { return m_position; }
    std::chrono::microseconds duration() const override { return m_open ? m_duration : std::chrono::microseconds{}; }
    bool isBuffering() const override { return m_buffering; }
    double speed() const override { return m_speed; }
    quorvel::VideoOutput* videoOutput() const override { return nullptr; }
    quorvel::PlayerSoundAndTracks* soundAndTracks() override { return nullptr; }

    // A report from the engine, as if the picture had moved on by itself.
    void report(std::chrono::microseconds position, bool playing)
    {
        setPosition(position);
        setPlaying(playing);
    }

    // The engine waits for data (true) or has enough again.
    void reportBuffering(bool buffering)
    {
        if (std::exchange(m_buffering, buffering) != buffering)
            Q_EMIT bufferingChanged();
    }

    // How many connections follow the reported position.
    int positionFollowers() const { return receivers(SIGNAL(positionChanged())); }

private:
    // Holds a gated command at the gate, then lets the event loop turn. False
    // when the controller was destroyed meanwhile: then nothing of it may be
    // touched, as the real one's replies stop when it goes.
    QCoro::Task<bool> answer(bool gated)
    {
        const std::weak_ptr<void> alive = m_alive;
        if (gated && gate) {
            const quorvel::Completion held = *gate;
            co_await held;
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return !alive.expired();
    }

    void setPlaying(bool playing)
    {
        if (std::exchange(m_playing, playing) != playing)
            Q_EMIT playingChanged();
    }
    void setPosition(std::chrono::microseconds position)
    {
        if (std::exchange(m_position, position) != position)
            Q_EMIT positionChanged();
    }

    std::chrono::microseconds m_duration;
    std::chrono::microseconds m_position{};
    bool m_playing = false;
    bool m_buffering = false;
    bool m_open = false;
    double m_speed = 1.0;
    const std::shared_ptr<void> m_alive = std::make_shared<int>();
};
