/*
 * Turns changes in the room's playback and record into one line of text, with one timer holding
 * back a seek and another clearing the text.
 */
#include "presentation/screens/room/room_notices.h"

#include <utility>

namespace quorvel {

RoomNotices::RoomNotices(QObject* parent) : QObject(parent)
{
    m_seekSettle.setSingleShot(true);
    m_seekSettle.setInterval(seekSettle);
    connect(&m_seekSettle, &QTimer::timeout, this, [this] { show(m_waitingSeek); });
    m_shown.setSingleShot(true);
    m_shown.setInterval(shownFor);
    connect(&m_shown, &QTimer::timeout, this, [this] { show(QString()); });
}

void RoomNotices::playbackChanged(const std::optional<SyncStateModel>& before, const SyncStateModel& now)
{
    take(notice_rules::playbackNotice(before, now, m_selfId));
}

void RoomNotices::roomChanged(const RoomModel& room)
{
    const std::optional<RoomModel> before = std::exchange(m_room, room);
    take(notice_rules::hostNotice(before, room, m_selfId));
}

void RoomNotices::take(const std::optional<notice_rules::Notice>& notice)
{
    if (!notice)
        return;
    if (notice->isSeek) {
        // A later seek overwrites the text and restarts the wait: seeks at 0 and 600 ms give one
        // notice at 1600 ms.
        m_waitingSeek = notice->text;
        m_seekSettle.start();
        return;
    }
    m_seekSettle.stop();
    show(notice->text);
}

void RoomNotices::show(const QString& text)
{
    // The same text again gets its full time anew, though no signal is sent for it.
    if (text.isEmpty())
        m_shown.stop();
    else
        m_shown.start();
    if (m_text == text)
        return;
    m_text = text;
    Q_EMIT textChanged();
}

} // namespace quorvel
