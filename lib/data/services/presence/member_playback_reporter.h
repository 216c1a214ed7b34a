#pragma once

#include "data/services/presence/member_playback.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

namespace quorvel {

class PresenceService;

// How soon what we tell the room of our player is written, given what was
// written last and how long ago: a new state or stall setting at once; a new
// offset or round trip at most once per `period`, and only once it has moved
// by more than `deadBand`, so that a player in step costs no write at all.
// Nothing when there is nothing new to tell.
std::optional<std::chrono::milliseconds> playbackWriteDelay(const std::optional<MemberPlayback>& written,
                                                            const MemberPlayback& wanted,
                                                            std::chrono::milliseconds sinceWrite,
                                                            std::chrono::milliseconds period, std::int64_t deadBand);

// Keeps the local member's playback in its presence record true, paced by
// playbackWriteDelay; one write at a time, and a failed one tried again a
// period later.
class MemberPlaybackReporter : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds period{2000};
    static constexpr std::int64_t deadBandMs = 20;

    MemberPlaybackReporter(PresenceService& presence, QString roomId, QString userId, QObject* parent = nullptr);

    void report(const MemberPlayback& playback);
    // The member leaves: nothing more is written.
    void stop();

private:
    void _flush();
    QCoro::Task<> _write(MemberPlayback playback);

    PresenceService& m_presence;
    const QString m_roomId;
    const QString m_userId;
    std::optional<MemberPlayback> m_wanted;
    std::optional<MemberPlayback> m_written;
    QElapsedTimer m_sinceWrite;
    QTimer m_later;
    bool m_writing = false;
    bool m_stopped = false;
};

} // namespace quorvel
