/*
 * Works out the room screen's sizes, texts and colours from plain numbers and flags. The functions
 * keep no state, so a result follows from the arguments and the constants here, in the header and
 * in driftLimits. The layout rules build on one width test, and the drift text and colour apply
 * separate limits to the absolute drift, so early and late count alike.
 */
#include "presentation/screens/room/room_screen_rules.h"

#include "data/services/sync/drift_limits.h"

#include <QStringBuilder>

#include <algorithm>
#include <cstdlib>

namespace quorvel {

namespace {

constexpr qreal desktopAbove = 768;
constexpr qreal chatColumn = 320;
constexpr qreal dividerWidth = 1;
constexpr int largestUnreadShown = 99;

} // namespace

bool RoomScreenRules::usesDesktopLayout(qreal bodyWidth)
{
    return bodyWidth > desktopAbove;
}

QSize RoomScreenRules::minimumWindowSize()
{
    return {480, 560};
}

qreal RoomScreenRules::chatColumnWidth()
{
    return chatColumn;
}

qreal RoomScreenRules::mainColumnWidth(qreal bodyWidth, bool chatShown)
{
    // A hidden chat takes no room, and in the column layout it sits under the video, so both cases
    // keep the full width. At 1000 wide with the chat beside it, 679 is left.
    if (!chatShown || !usesDesktopLayout(bodyWidth))
        return bodyWidth;
    return std::max(qreal(0), bodyWidth - chatColumn - dividerWidth);
}

qreal RoomScreenRules::mobileVideoHeight(qreal width, qreal heightLeft, bool chatShown)
{
    const qreal natural = width * 9 / 16;
    if (!chatShown)
        return natural;
    // At 480 wide the natural height is 270: with 400 left the video gets 200, and with 150 left
    // it gets 0 and not a negative height.
    return std::clamp(heightLeft - chatMinimumHeight, qreal(0), natural);
}

QString RoomScreenRules::roleText(bool isHost)
{
    return isHost ? QStringLiteral("👑 Vous êtes l'hôte") : QStringLiteral("🎬 Tout le monde peut play/pause");
}

QColor RoomScreenRules::roleColor(bool isHost)
{
    return isHost ? QColor(0xFF, 0xBE, 0x5E) : QColor(0x88, 0x88, 0xAA);
}

QString RoomScreenRules::driftText(qint64 driftMs)
{
    if (std::llabs(driftMs) <= driftLimits::shownBeyond.count())
        return {};
    // A negative drift brings its own minus sign.
    const QString sign = driftMs > 0 ? QStringLiteral("+") : QString();
    // 1500 gives "Drift: +1.5s" and -1500 gives "Drift: -1.5s".
    return u"Drift: " % sign % QString::number(double(driftMs) / 1000.0, 'f', 1) % u's';
}

QColor RoomScreenRules::driftColor(qint64 driftMs)
{
    return std::llabs(driftMs) > driftLimits::seekBeyond.count() ? QColor(0xFF, 0x47, 0x57) : QColor(0x88, 0x88, 0xAA);
}

QString RoomScreenRules::unreadBadgeText(int count)
{
    return count > largestUnreadShown ? QStringLiteral("99+") : QString::number(count);
}

InviteCopy RoomScreenRules::inviteCopy(const QString& invite)
{
    if (invite.isEmpty())
        return {.copied = false, .message = QStringLiteral("Ce serveur ne peut pas s'écrire en invitation")};
    return {.copied = true, .message = QStringLiteral("Invitation copiée !")};
}

bool RoomScreenRules::driftIsMeaningful(const DriftReference& reference)
{
    // The age is tested for presence before it is read, and one of exactly ten seconds still
    // counts.
    return !reference.isHost && !reference.actingLocally && reference.localPlaying && reference.roomPlaying &&
           reference.givenByOther && reference.age && *reference.age <= driftReferenceLifetime;
}

} // namespace quorvel
