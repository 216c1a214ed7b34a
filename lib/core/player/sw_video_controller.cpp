#include "core/player/sw_video_controller.h"

#include "core/player/media_location.h"
#include "core/player/mpv_names.h"
#include "core/utils/app_logger.h"
#include "core/utils/duration_text.h"

#include <QCoro/QCoroTimer>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

namespace quorvel {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A player reports its position once a frame; beyond this (four frames a
// second), a missing report means it stalls, and its position is not carried
// along.
constexpr std::chrono::microseconds longestAdvance = 250ms;

// Seconds with six decimals, exactly, whatever the locale. libmpv reads a
// negative absolute target from the end of the file; a time before the start
// means the start.
QByteArray secondsArgument(std::chrono::microseconds time)
{
    const long long micros = std::max<long long>(time.count(), 0);
    return QByteArray::number(micros / 1'000'000) + '.' + QByteArray::number(micros % 1'000'000).rightJustified(6, '0');
}

class DesktopVideoController final : public SWVideoController {
public:
    DesktopVideoController(QString path, PlayerOutputs outputs, std::chrono::milliseconds attachLimit)
        : m_path(std::move(path)), m_outputs(outputs), m_attachLimit(attachLimit)
    {}

    QCoro::Task<> initialize() override
    {
        const QPointer<DesktopVideoController> self(this);
        m_player = std::make_unique<MpvPlayer>(m_outputs);
        m_vc = std::make_unique<VideoOutput>(m_player->engine(), m_outputs.picture, m_attachLimit);
        m_player->observeFlag(mpv_name::pause, [this](bool paused) {
            // A resumed player moves on from where it stood, not from its last report.
            m_positionAt = Clock::now();
            m_isPlaying = !paused;
            notify();
        });
        m_player->observeDouble(mpv_name::timePos, [this](double seconds) {
            m_position = mpvTime(seconds);
            m_positionAt = Clock::now();
            notify();
        });
        m_player->observeDouble(mpv_name::duration, [this](double seconds) {
            m_duration = mpvTime(seconds);
            notify();
        });

        co_await m_vc->ready();
        ensureStillOpen(self);
        co_await m_player->command(mpv_name::loadFile, mediaLocation(m_path).toUtf8());
        ensureStillOpen(self);
        for (int check = 0; check < 30 && m_duration == 0us; ++check) {
            co_await QCoro::sleepFor(100ms);
            ensureStillOpen(self);
        }
        AppLogger::info(u"Desktop player (libmpv) initialisé — durée: " % durationText(m_duration));
    }

    QCoro::Task<> play() override { co_await player().command(mpv_name::set, mpv_name::pause, mpv_name::no); }

    QCoro::Task<> pause() override { co_await player().command(mpv_name::set, mpv_name::pause, mpv_name::yes); }

    QCoro::Task<> seekTo(std::chrono::microseconds position) override
    {
        co_await player().command(mpv_name::seek, secondsArgument(position), mpv_name::absolute);
    }

    QCoro::Task<> setSpeed(double speed) override
    {
        co_await player().command(mpv_name::set, mpv_name::speed, QByteArray::number(speed, 'f', 4));
        m_speed = speed;
    }

    QCoro::Task<> dispose() override
    {
        player();
        // No report follows: the last position stays as it was.
        m_positionAt = {};
        m_vc->release();
        m_player.reset(); // the engine ends here unless the video item still holds it
        co_return;
    }

    void addListener(VideoListener listener) override { m_listeners.push_back(std::move(listener)); }

    void removeListener(const VideoListener& listener) override
    {
        if (const auto found = std::find(m_listeners.begin(), m_listeners.end(), listener); found != m_listeners.end())
            m_listeners.erase(found);
    }

    bool isPlaying() const override { return m_isPlaying; }
    std::chrono::microseconds position() const override
    {
        if (!m_isPlaying || m_positionAt == Clock::time_point())
            return m_position;
        const auto since = std::min(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_positionAt),
                                    longestAdvance);
        return m_position + std::chrono::microseconds(std::llround(double(since.count()) * m_speed));
    }
    std::chrono::microseconds duration() const override { return m_duration; }
    VideoOutput* videoOutput() const override { return m_vc.get(); }

private:
    MpvPlayer& player() const
    {
        if (!m_player)
            throw std::logic_error(
                "the video controller has no player: initialize was not started, or it was disposed");
        return *m_player;
    }

    // After a wait inside initialize: the controller may have been destroyed
    // or disposed meanwhile, and then there is nothing left to open.
    static void ensureStillOpen(const QPointer<DesktopVideoController>& self)
    {
        if (!self || !self->m_player)
            throw MpvError("player released");
    }

    // Listeners run from a copy, so that one added or removed by a listener
    // takes effect from the next report; a listener's exception is dropped.
    // A listener may destroy the controller: nothing here touches it after.
    void notify()
    {
        const std::vector<VideoListener> listeners = m_listeners;
        for (const VideoListener& listener : listeners) {
            try {
                (*listener)();
            } catch (...) {
            }
        }
    }

    // Destroyed in reverse order: the output gives up its share of the engine
    // before the player ends it.
    const QString m_path;
    const PlayerOutputs m_outputs;
    const std::chrono::milliseconds m_attachLimit;
    std::unique_ptr<MpvPlayer> m_player;
    std::unique_ptr<VideoOutput> m_vc;
    bool m_isPlaying = false;
    std::chrono::microseconds m_position{0};
    Clock::time_point m_positionAt;
    double m_speed = 1.0;
    std::chrono::microseconds m_duration{0};
    std::vector<VideoListener> m_listeners;
};

} // namespace

std::unique_ptr<SWVideoController> createController(const QString& path, PlayerOutputs outputs,
                                                    std::chrono::milliseconds attachLimit)
{
    return std::make_unique<DesktopVideoController>(path, outputs, attachLimit);
}

} // namespace quorvel
