#pragma once

#include "data/models/room_model.h"
#include "data/models/sync_state_model.h"
#include "presentation/screens/room/room_notice_rules.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>

namespace quorvel {

// The short notice over the video that says who played, paused, seeked or
// took over as host. A run of seeks shows once, at its last position, after
// the run has settled; any other notice shows at once and replaces what was
// shown or waiting.
class RoomNotices : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the room screen's state")
    // Empty while nothing is shown.
    Q_PROPERTY(QString text READ text NOTIFY textChanged)

public:
    // How long a seek waits for the next one of its run.
    static constexpr std::chrono::milliseconds seekSettle{1000};
    static constexpr std::chrono::milliseconds shownFor{4000};

    explicit RoomNotices(QObject* parent = nullptr);

    QString text() const { return m_text; }

    // Our own actions are never news.
    void setSelfId(const QString& selfId) { m_selfId = selfId; }
    // The room's playback state went from `before` (none for the first heard)
    // to `now`.
    void playbackChanged(const std::optional<quorvel::SyncStateModel>& before, const quorvel::SyncStateModel& now);
    // The room's record as it arrives; the first one read is not news.
    void roomChanged(const quorvel::RoomModel& room);

Q_SIGNALS:
    void textChanged();

private:
    void take(const std::optional<notice_rules::Notice>& notice);
    void show(const QString& text);

    QString m_selfId;
    std::optional<RoomModel> m_room;
    QString m_text;
    QString m_waitingSeek;
    QTimer m_seekSettle;
    QTimer m_shown;
};

} // namespace quorvel
