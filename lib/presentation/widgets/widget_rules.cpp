/*
 * Computes the labels, colours and values behind the participant avatars, the sync badge and the
 * main button. The functions depend on their arguments and fixed constants, so they can be called
 * in any order. An avatar is put together from the smaller rules for initial, colour and tooltip,
 * while the sync badge is settled by a chain of early returns.
 */
#include "presentation/widgets/widget_rules.h"

#include "core/constants/app_theme.h"
#include "data/services/sync/drift_limits.h"
#include "presentation/widgets/stable_hash.h"

#include <QEasingCurve>
#include <QPointF>
#include <QVariantMap>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace quorvel {

QString WidgetRules::participantCount(int count)
{
    // Zero stays singular, as in French: "0 participant", "1 participant", "2 participants".
    return QString::number(count) % u" participant" % (count >= 2 ? QStringLiteral("s") : QString());
}

ParticipantAvatar WidgetRules::avatar(const QString& id, const QString& name, const QString& hostId,
                                      const QStringList& absentIds)
{
    const bool hostMark = id == hostId;
    const bool absent = absentIds.contains(id);
    return {.initial = initial(name),
            .color = participantColor(id),
            .hostMark = hostMark,
            .absent = absent,
            .tooltip = avatarTooltip(name, hostMark, absent)};
}

QString WidgetRules::initial(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("?");
    // A character outside the basic plane, such as an emoji, takes two UTF-16 units; taking one
    // would leave half a pair. The size test covers a name that is a lone high surrogate.
    const qsizetype length = name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1;
    return name.left(length).toUpper();
}

QColor WidgetRules::participantColor(const QString& id)
{
    // This palette differs in size and order from the one in chat_rules::nameColor, so an id can
    // have one colour here and another in the chat.
    static constexpr std::array<QRgb, 6> colors = {0xFF6C63FF, 0xFF00D4AA, 0xFFFF6B6B,
                                                   0xFF9D97FF, 0xFF5EE7B7, 0xFFFFBE5E};
    return QColor::fromRgba(colors[stableHash(id) % colors.size()]);
}

QString WidgetRules::avatarTooltip(const QString& name, bool isHost, bool isAbsent)
{
    // Both marks can apply, the host's first: "Ana (hôte) — ne répond plus".
    const QString who = isHost ? name % u" (hôte)" : name;
    return isAbsent ? who % u" — ne répond plus" : who;
}

// The order of the tests is the priority. Offline hides everything else, a host never sees a
// drift, and a drift is not reported while syncing is under way.
SyncBadge WidgetRules::syncBadge(int driftMs, bool isSyncing, bool isHost, bool offline)
{
    if (offline)
        return {SyncBadge::Kind::offline, QColor::fromRgba(palette::grey), QStringLiteral("HORS LIGNE"),
                QStringLiteral("error")};
    if (isHost)
        return {SyncBadge::Kind::host, QColor::fromRgba(palette::amber), QStringLiteral("HÔTE"),
                QStringLiteral("shield_small")};
    if (isSyncing)
        return {SyncBadge::Kind::syncing, QColor::fromRgba(palette::teal), QStringLiteral("SYNC…"),
                QStringLiteral("sync")};
    // Widened before abs, as the smallest int has no positive counterpart in int.
    const qint64 magnitude = std::abs(static_cast<qint64>(driftMs));
    // A drift exactly at the limit still counts as synced. Beyond it the badge shows seconds with
    // one decimal, without a sign: -1234 ms would read "1.2s".
    if (magnitude > driftLimits::badgeWarnsBeyond.count())
        return {SyncBadge::Kind::drift, QColor::fromRgba(palette::red),
                QString::number(magnitude / 1000.0, 'f', 1) % u's', QStringLiteral("warning")};
    return {SyncBadge::Kind::synced, QColor::fromRgba(palette::green), QStringLiteral("SYNCED"),
            QStringLiteral("check_circle")};
}

QString WidgetRules::codeCopied(const QString& code)
{
    return u"Code \"" % code % u"\" copié !";
}

QColor WidgetRules::gradientEnd(const QColor& base)
{
    // Channel by channel, truncated, toward opaque white.
    const auto toward255 = [](int channel) { return channel + static_cast<int>((255 - channel) * 0.18); };
    return QColor(toward255(base.red()), toward255(base.green()), toward255(base.blue()), toward255(base.alpha()));
}

qreal WidgetRules::pressScale(qreal t)
{
    // The standard ease-in-out cubic (0.42, 0, 0.58, 1).
    static const QEasingCurve easeInOut = [] {
        QEasingCurve curve(QEasingCurve::BezierSpline);
        curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
        return curve;
    }();
    // Goes from 1.0 at rest to 0.97 when fully pressed, passing 0.985 halfway. Progress outside 0
    // to 1 is held at the nearer end.
    return 1.0 - 0.03 * easeInOut.valueForProgress(std::clamp(t, 0.0, 1.0));
}

QVariantList WidgetRules::participantEntries(const QList<ParticipantModel>& participants)
{
    QVariantList entries;
    entries.reserve(participants.size());
    for (const ParticipantModel& p : participants)
        entries.append(QVariantMap{{QStringLiteral("id"), p.id},
                                   {QStringLiteral("name"), p.name},
                                   {QStringLiteral("isHost"), p.isHost},
                                   {QStringLiteral("isReady"), p.isReady}});
    return entries;
}

} // namespace quorvel
