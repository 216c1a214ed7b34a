#pragma once

#include "core/database/value_stream.h"
#include "data/models/room_model.h"
#include "data/services/presence/member_playback.h"
#include "data/services/presence/member_playback_reporter.h"
#include "data/services/presence/presence_service.h"
#include "presentation/providers/provider_container.h"
#include "presentation/screens/room/start_gate.h"
#include "presentation/widgets/member_status.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace quorvel {

class PlaybackFollower;
class SWVideoController;

// Where everyone's player stands: tells the room ours (from the player's own
// reports, with our offset from the room and our round trip), reads the
// others' from their presence records, and shows them in the strip with the
// room's sync health. The start that waits for everyone judges on it.
class RoomReadiness : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the room screen's state")
    // MemberStatus by member id, for the strip.
    Q_PROPERTY(QVariantMap statuses READ statuses NOTIFY statusesChanged)
    Q_PROPERTY(quorvel::SyncHealth health READ health NOTIFY healthChanged)
    // "En attente de …" while a play waits for someone; empty otherwise.
    Q_PROPERTY(QString waitNotice READ waitNotice NOTIFY waitChanged)
    // The host may start without waiting any longer.
    Q_PROPERTY(bool canStartNow READ canStartNow NOTIFY waitChanged)
    // The room's setting, told by its host: a member whose player stalls
    // while playing pauses everyone until it is ready. Only the host sets it.
    Q_PROPERTY(bool pauseOnStall READ pauseOnStall WRITE setPauseOnStall NOTIFY pauseOnStallChanged)

public:
    RoomReadiness(ProviderContainer& container, PlaybackFollower& follower, QString roomId, QString selfId,
                  QString selfName, QObject* parent = nullptr);

    QVariantMap statuses() const;
    SyncHealth health() const { return m_health; }
    QString waitNotice() const { return m_gate.notice(); }
    bool canStartNow() const { return m_gate.canStartNow(); }
    Q_INVOKABLE void startNow() { m_gate.startNow(); }
    bool pauseOnStall() const { return m_roomPausesOnStall; }
    void setPauseOnStall(bool pause);

    // Each member's state as the room knows it, ours as it is now; a member
    // that tells none is left out.
    const RoomPlayback& playback() const { return m_playback; }

    // The player has opened the file: its reports tell our state from now on.
    void playerOpened(SWVideoController& player);
    // The player no longer shows the room's video (it opens the next one, or
    // has none): the room waits for us as for a member still loading.
    void playerLeft();
    void setAbsentIds(const QStringList& absentIds);
    // We are leaving: nothing more is told or waited for, and the follower
    // plays without the gate.
    void stop();

Q_SIGNALS:
    void statusesChanged();
    void healthChanged();
    void waitChanged();
    void pauseOnStallChanged();

private:
    const RoomModel* room() const;
    MemberPlayerState localState() const;
    void _onRoomChanged();
    void _report();
    void _refresh();
    void _sampleOffsets();
    // The host pauses the room for a member stalled too long, when the
    // room's setting says so.
    void _watchStalls();
    QList<BarrierMember> _members() const;

    ProviderContainer& m_container;
    PlaybackFollower& m_follower;
    const QString m_roomId;
    const QString m_selfId;
    RoomStream& m_roomStream;
    MemberPlaybackReporter m_reporter;
    ValueStream<RoomPlayback> m_playbackStream;
    ValueStream<LastSeen> m_stampStream;
    // As the records tell it, and with ours as it is now.
    RoomPlayback m_told;
    RoomPlayback m_playback;
    LastSeen m_lastSeen;
    QStringList m_absent;
    QPointer<SWVideoController> m_player;
    bool m_everPlayed = false;
    std::optional<QString> m_videoHash;
    QElapsedTimer m_sinceVideoChange;
    // Our own setting, told the room while we are its host.
    bool m_pauseOnStall = false;
    bool m_roomPausesOnStall = false;
    // Since when each other member has been buffering.
    QHash<QString, QElapsedTimer> m_stalledSince;
    QHash<QString, MemberStatus> m_statuses;
    member_status::OffsetHistory m_offsets;
    SyncHealth m_health;
    // Once a second: the ages in the tooltips, a sample of the offsets.
    QTimer m_second;
    StartGate m_gate;
};

} // namespace quorvel
