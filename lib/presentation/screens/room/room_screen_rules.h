#pragma once

#include <QColor>
#include <QObject>
#include <QSize>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>

namespace quorvel {

// What the local player's drift is measured against, as the coordinator sees it.
struct DriftReference {
    bool isHost = false;
    // A play, pause or seek of ours is under way: the room is being moved to
    // where our player is going, not the other way round.
    bool actingLocally = false;
    bool localPlaying = false;
    // The room's last state: whether it plays, whether someone else gave it,
    // and its age on the database's clock; no age without a state.
    bool roomPlaying = false;
    bool givenByOther = false;
    std::optional<std::chrono::microseconds> age;
};

// What copying the room's invite did: whether this server has an invite to
// copy, and the message that says so.
struct InviteCopy {
    Q_GADGET
    QML_VALUE_TYPE(inviteCopy)
    Q_PROPERTY(bool copied MEMBER copied CONSTANT)
    Q_PROPERTY(QString message MEMBER message CONSTANT)

public:
    bool copied = false;
    QString message;
};

// The room screen's display rules, in one place its layout binds to.
class RoomScreenRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // The chat column keeps at least this height for its header, a few
    // messages and its input.
    static constexpr qreal chatMinimumHeight = 200;

    // The smallest window in which every part of the room still works: the
    // app bar's controls side by side, the chat at its minimum under the video.
    Q_INVOKABLE static QSize minimumWindowSize();
    // The layout for the width the screen's body has: desktop strictly above 768.
    Q_INVOKABLE static bool usesDesktopLayout(qreal bodyWidth);
    // The desktop layout's chat column, right of a 1-wide divider.
    Q_INVOKABLE static qreal chatColumnWidth();
    // The width of the column holding the video, the info bar and the strip:
    // the whole width, less the chat column and its divider when the desktop
    // layout shows the chat.
    Q_INVOKABLE static qreal mainColumnWidth(qreal bodyWidth, bool chatShown);
    // The video's height in the column layout: 16:9 of the width, lowered
    // when the chat shown below would otherwise get less than its minimum.
    // `heightLeft` is the body's height less the info bar and the strip.
    Q_INVOKABLE static qreal mobileVideoHeight(qreal width, qreal heightLeft, bool chatShown);
    // The info bar's role text and its colour.
    Q_INVOKABLE static QString roleText(bool isHost);
    Q_INVOKABLE static QColor roleColor(bool isHost);
    // "Drift: +1.5s" style text once the drift exceeds half a second, else empty.
    Q_INVOKABLE static QString driftText(qint64 driftMs);
    // Red beyond two seconds of drift, grey below.
    Q_INVOKABLE static QColor driftColor(qint64 driftMs);
    // The count on the chat toggle's badge: "99+" beyond 99.
    Q_INVOKABLE static QString unreadBadgeText(int count);
    // What copying `invite` does; an empty invite is a server that has none.
    static InviteCopy inviteCopy(const QString& invite);

    // A room position older than this is no longer where the room is.
    static constexpr std::chrono::seconds driftReferenceLifetime{10};
    // Whether a drift says anything about being in step: only for a guest
    // playing along with a playing room, against a recent position given by
    // someone else. The host is the room's position; a paused or ended room
    // has no moving position to keep up with.
    static bool driftIsMeaningful(const DriftReference& reference);
};

} // namespace quorvel
