/*
 * Pure functions that turn a member's role and the room's settings into menu entries, permission
 * answers and French display text. They keep no state, so a changed setting shows only when a
 * caller asks again. The permission test is the base of the refusal text, which in turn supplies
 * the role line, so the three agree. A separate table translates actions to and from their text
 * names.
 */
#include "presentation/screens/room/host_rules.h"

#include "presentation/screens/room/room_screen_rules.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace quorvel {

namespace {

// Both lookups scan this table, so a new HostAction needs a row here: actionName counts on finding
// one.
constexpr std::pair<HostAction, const char*> actionNames[] = {
    {HostAction::kick, "kick"},
    {HostAction::handOver, "handover"},
    {HostAction::lock, "lock"},
    {HostAction::unlock, "unlock"},
    {HostAction::hostOnlyControl, "host-control"},
    {HostAction::everyoneControls, "everyone-controls"},
};

} // namespace

QList<HostMenuEntry> HostRules::menuEntries(const QString& selfId, const QString& hostId, const QString& targetId,
                                            const RoomSettingsModel& settings)
{
    // Without the empty check, an empty selfId would match a hostId that is also empty and get the
    // host's menu.
    if (selfId.isEmpty() || selfId != hostId)
        return {};
    QList<HostMenuEntry> entries;
    if (targetId != selfId) {
        entries.append({HostAction::kick, QStringLiteral("Retirer de la salle")});
        entries.append({HostAction::handOver, QStringLiteral("Confier le rôle d'hôte")});
    }
    // Offers the opposite of the current state: a locked room gets only the unlock entry.
    entries.append(settings.locked ? HostMenuEntry{HostAction::unlock, QStringLiteral("Déverrouiller la salle")}
                                   : HostMenuEntry{HostAction::lock, QStringLiteral("Verrouiller la salle")});
    entries.append(
        settings.control == PlaybackControl::host
            ? HostMenuEntry{HostAction::everyoneControls, QStringLiteral("Tout le monde contrôle la lecture")}
            : HostMenuEntry{HostAction::hostOnlyControl, QStringLiteral("Seul l'hôte contrôle la lecture")});
    return entries;
}

bool HostRules::mayControlPlayback(bool isHost, const RoomSettingsModel& settings)
{
    return isHost || settings.control == PlaybackControl::everyone;
}

QString HostRules::controlRefusal(bool isHost, const RoomSettingsModel& settings)
{
    return mayControlPlayback(isHost, settings) ? QString() : QStringLiteral("Seul l'hôte contrôle la lecture");
}

QString HostRules::roleText(bool isHost, const RoomSettingsModel& settings)
{
    // With control set to host, a guest gets the padlock and the refusal, while the host still
    // gets the usual line.
    if (!mayControlPlayback(isHost, settings))
        return u"🔒 " % controlRefusal(isHost, settings);
    return RoomScreenRules::roleText(isHost);
}

QString HostRules::kickNotice(const QString& name)
{
    return name % u" a été retiré par l'hôte";
}

QString HostRules::actionName(HostAction action)
{
    const auto found = std::find_if(std::begin(actionNames), std::end(actionNames),
                                    [action](const auto& entry) { return entry.first == action; });
    return QString::fromLatin1(found->second);
}

std::optional<HostAction> HostRules::actionNamed(const QString& name)
{
    // The match is exact and case-sensitive: "lock" is found, "Lock" gives nullopt.
    const auto found = std::find_if(std::begin(actionNames), std::end(actionNames),
                                    [&name](const auto& entry) { return name == QLatin1String(entry.second); });
    if (found == std::end(actionNames))
        return std::nullopt;
    return found->first;
}

} // namespace quorvel
