/*
 * Writes the newest reported playback to the member's presence record without writing every
 * report. A report, the m_later timer and a successful write all lead to _flush, which compares
 * m_wanted with m_written and then does nothing, arms the timer or starts _write. Reports that
 * come during a write or a wait only replace m_wanted, so intermediate values are skipped and the
 * latest one counts.
 */
#include "data/services/presence/member_playback_reporter.h"

#include "core/utils/detached_task.h"
#include "data/services/presence/presence_service.h"

#include <QPointer>

#include <cstdlib>

namespace quorvel {

using namespace std::chrono;

std::optional<milliseconds> playbackWriteDelay(const std::optional<MemberPlayback>& written,
                                               const MemberPlayback& wanted, milliseconds sinceWrite,
                                               milliseconds period, std::int64_t deadBand)
{
    if (!written || written->state != wanted.state || written->pauseOnStall != wanted.pauseOnStall)
        return 0ms;
    // Measured from the last written offset, not the last reported one, so slow drift adds up:
    // with 100 written and a dead band of 20, 120 is still quiet and 121 is due.
    const bool offsetMoved = std::llabs(wanted.offsetMs - written->offsetMs) > deadBand;
    // A round trip that is no longer known is no move, as toPatch would leave it out anyway.
    const bool roundTripMoved =
        wanted.roundTripMs &&
        (!written->roundTripMs || std::llabs(*wanted.roundTripMs - *written->roundTripMs) > deadBand);
    if (!offsetMoved && !roundTripMoved)
        return std::nullopt;
    // With a period of 2000 ms, a write 500 ms ago gives a wait of 1500 ms; one 2600 ms ago gives
    // 0 rather than a negative delay.
    return std::max(period - sinceWrite, 0ms);
}

MemberPlaybackReporter::MemberPlaybackReporter(PresenceService& presence, QString roomId, QString userId,
                                               QObject* parent)
    : QObject(parent), m_presence(presence), m_roomId(std::move(roomId)), m_userId(std::move(userId))
{
    m_later.setSingleShot(true);
    connect(&m_later, &QTimer::timeout, this, &MemberPlaybackReporter::_flush);
}

void MemberPlaybackReporter::report(const MemberPlayback& playback)
{
    m_wanted = playback;
    _flush();
}

void MemberPlaybackReporter::stop()
{
    m_stopped = true;
    m_later.stop();
}

void MemberPlaybackReporter::_flush()
{
    if (m_stopped || m_writing || !m_wanted)
        return;
    const milliseconds since = m_sinceWrite.isValid() ? milliseconds(m_sinceWrite.elapsed()) : period;
    const std::optional<milliseconds> delay = playbackWriteDelay(m_written, *m_wanted, since, period, deadBandMs);
    // The wanted values may have drifted back to the written ones, so a write still waiting on the
    // timer is dropped.
    if (!delay) {
        m_later.stop();
        return;
    }
    if (*delay > 0ms) {
        // A running timer is not restarted, or a steady stream of reports would put the write off
        // for good.
        if (!m_later.isActive())
            m_later.start(*delay);
        return;
    }
    m_later.stop();
    startDetached(_write(*m_wanted), QStringLiteral("report playback"));
}

QCoro::Task<> MemberPlaybackReporter::_write(MemberPlayback playback)
{
    // The reporter may be destroyed while the write is awaited, so no member is touched afterwards
    // before this is checked.
    const QPointer<MemberPlaybackReporter> self(this);
    m_writing = true;
    m_sinceWrite.start();
    const bool written = co_await m_presence.reportPlayback(m_roomId, m_userId, playback);
    if (!self)
        co_return;
    m_writing = false;
    // A failed write is logged by the client; the next try waits a period.
    if (!written) {
        m_later.start(period);
        co_return;
    }
    // The copy that was sent is recorded, not m_wanted, which may have changed meanwhile; _flush
    // then finds that difference.
    m_written = playback;
    _flush();
}

} // namespace quorvel
