// Who may do what in a room: the host's menu, who controls playback, the
// host's settings as read from anyone's writing, and when a room is stale.
#include "data/models/room_settings_model.h"
#include "data/services/firebase_room_service.h"
#include "presentation/screens/room/host_rules.h"

#include <QTest>

using namespace quorvel;

namespace {

const QString host = QStringLiteral("u-host");
const QString guest = QStringLiteral("u-guest");

// Keeps the order of the entries, so comparing the lists checks the wording, the order and the
// number of entries at once. An empty list means that there is no menu.
QStringList labels(const QList<HostMenuEntry>& entries)
{
    QStringList texts;
    for (const HostMenuEntry& entry : entries)
        texts << entry.label;
    return texts;
}

} // namespace

// The tests loop over local tables instead of using _data slots. A failing check returns from the
// slot, so the cases after it do not run; where a case has a name, QVERIFY2 prints it to show
// which one failed.
class TestHostRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theMenuIsTheHostsAlone()
    {
        // Default settings mean an unlocked room where everyone controls playback. The closed room
        // below reverses both, so each toggle is seen in its two states.
        const RoomSettingsModel open;
        const RoomSettingsModel closed{.locked = true, .control = PlaybackControl::host};
        const struct {
            const char* name;
            QString self;
            QString target;
            RoomSettingsModel settings;
            QStringList entries;
        } cases[] = {
            {"host on a guest",
             host,
             guest,
             open,
             {QStringLiteral("Retirer de la salle"), QStringLiteral("Confier le rôle d'hôte"),
              QStringLiteral("Verrouiller la salle"), QStringLiteral("Seul l'hôte contrôle la lecture")}},
            {"host on a guest, room closed",
             host,
             guest,
             closed,
             {QStringLiteral("Retirer de la salle"), QStringLiteral("Confier le rôle d'hôte"),
              QStringLiteral("Déverrouiller la salle"), QStringLiteral("Tout le monde contrôle la lecture")}},
            {"host on itself: the room only",
             host,
             host,
             open,
             {QStringLiteral("Verrouiller la salle"), QStringLiteral("Seul l'hôte contrôle la lecture")}},
            {"guest on another", guest, QStringLiteral("u-other"), open, {}},
            {"guest on the host", guest, host, closed, {}},
            {"no session", QString(), guest, open, {}},
        };
        // The room's host is the same in every case; only the person asking and the person clicked
        // on vary. An empty id for the asker, as without a session, matches no host and gets no
        // menu.
        for (const auto& c : cases)
            QVERIFY2(labels(HostRules::menuEntries(c.self, host, c.target, c.settings)) == c.entries, c.name);

        // The labels were checked above; this ties each position to the action it triggers, so a
        // label cannot end up on the wrong action.
        const auto entries = HostRules::menuEntries(host, host, guest, open);
        QCOMPARE(entries[0].action, HostAction::kick);
        QCOMPARE(entries[1].action, HostAction::handOver);
        QCOMPARE(entries[2].action, HostAction::lock);
        QCOMPARE(entries[3].action, HostAction::hostOnlyControl);
        // The last two entries offer the opposite of the current setting: a locked room shows
        // unlock, and a room under host control shows everyoneControls.
        QCOMPARE(HostRules::menuEntries(host, host, guest, closed)[2].action, HostAction::unlock);
        QCOMPARE(HostRules::menuEntries(host, host, guest, closed)[3].action, HostAction::everyoneControls);
    }

    void actionsGoByTheirNames()
    {
        // Turns each action into its name and back. An action added to the enum has to be added to
        // this list by hand to be covered.
        for (HostAction action : {HostAction::kick, HostAction::handOver, HostAction::lock, HostAction::unlock,
                                  HostAction::hostOnlyControl, HostAction::everyoneControls})
            QCOMPARE(HostRules::actionNamed(HostRules::actionName(action)), std::optional(action));
        QCOMPARE(HostRules::actionName(HostAction::kick), QStringLiteral("kick"));
        // An unknown or empty name gives no action at all, rather than falling back to some
        // default one.
        QVERIFY(!HostRules::actionNamed(QStringLiteral("ban")));
        QVERIFY(!HostRules::actionNamed(QString()));
    }

    void onlyTheHostControlsAHostControlledRoom()
    {
        const struct {
            bool isHost;
            PlaybackControl control;
            // An empty refusal means that playback is allowed.
            QString refusal;
        } cases[] = {
            {false, PlaybackControl::everyone, {}},
            {true, PlaybackControl::everyone, {}},
            {true, PlaybackControl::host, {}},
            {false, PlaybackControl::host, QStringLiteral("Seul l'hôte contrôle la lecture")},
        };
        for (const auto& c : cases) {
            const RoomSettingsModel settings{.control = c.control};
            // The expected permission is derived from the refusal text, so the two functions must
            // agree: no one is refused without a reason, or given a reason while allowed.
            QCOMPARE(HostRules::mayControlPlayback(c.isHost, settings), c.refusal.isEmpty());
            QCOMPARE(HostRules::controlRefusal(c.isHost, settings), c.refusal);
        }
        QCOMPARE(HostRules::roleText(false, {}), QStringLiteral("🎬 Tout le monde peut play/pause"));
        // The same settings give two texts: the host is told of its role, while a guest is told
        // that only the host controls playback.
        QCOMPARE(HostRules::roleText(true, {.control = PlaybackControl::host}), QStringLiteral("👑 Vous êtes l'hôte"));
        QCOMPARE(HostRules::roleText(false, {.control = PlaybackControl::host}),
                 QStringLiteral("🔒 Seul l'hôte contrôle la lecture"));
        QCOMPARE(HostRules::kickNotice(QStringLiteral("Zoé")), QStringLiteral("Zoé a été retiré par l'hôte"));
    }

    // Each member falls back to its default on its own, so one bad value does not spoil the rest.
    // Only members of "banned" set to true count: with uid-a false, uid-b 1 and uid-c true, just
    // uid-c is banned. A list in place of the object bans no one.
    void settingsReadAnyonesWritingAsTheDefaults()
    {
        const struct {
            const char* name;
            const char* json;
            RoomSettingsModel settings;
        } cases[] = {
            {"nothing stored", "null", {}},
            {"not an object", "[true]", {}},
            {"all set",
             R"({"locked":true,"control":"host","banned":{"uid-a":true,"uid-b":true}})",
             {.locked = true,
              .control = PlaybackControl::host,
              .banned = {QStringLiteral("uid-a"), QStringLiteral("uid-b")}}},
            {"wrong types", R"({"locked":"yes","control":1,"banned":["uid-a"]})", {}},
            {"unknown control", R"({"control":"guests"})", {}},
            {"a ban that is not true",
             R"({"banned":{"uid-a":false,"uid-b":1,"uid-c":true}})",
             {.banned = {QStringLiteral("uid-c")}}},
            {"members of later versions ignored", R"({"locked":true,"topic":"x"})", {.locked = true}},
        };
        for (const auto& c : cases) {
            // Held in a named variable because fromJson takes a pointer, which needs an object
            // that lives through the call.
            const Json json = Json::parse(c.json);
            QVERIFY2(RoomSettingsModel::fromJson(&json) == c.settings, c.name);
        }
        // A null pointer, meaning no value at all, is a different input from the JSON null of the
        // first case, and both give the defaults.
        QVERIFY(RoomSettingsModel::fromJson(nullptr) == RoomSettingsModel{});
    }

    // An open room is stale once its last stamp is more than a day old; a closed one is stale
    // whatever its stamp. An open room without a stamp is kept, as its age is unknown.
    void aRoomIsStaleAfterADayUnstampedOrOnceClosed()
    {
        // A fixed time in milliseconds, passed in as an argument, keeps the result independent of
        // the real clock.
        const std::int64_t now = 1'800'000'000'000;
        // 86,400,000 ms. The comparison is strict: a stamp exactly this old is still fresh, and
        // one millisecond more makes the room stale. A stamp in the future gives a negative age,
        // which stays below the limit.
        const std::int64_t day = 24 * 3600 * 1000;
        const RoomModel open{.isActive = true};
        const RoomModel closed{.isActive = false};
        const struct {
            const char* name;
            RoomModel room;
            // Empty when the room was never stamped, which is not the same as a stamp of 0, a time
            // far more than a day ago.
            std::optional<std::int64_t> lastActive;
            bool stale;
        } cases[] = {
            {"stamped now", open, now, false},
            {"a day to the millisecond", open, now - day, false},
            {"a day and a millisecond", open, now - day - 1, true},
            {"never stamped", open, std::nullopt, false},
            {"stamped in the future", open, now + day, false},
            {"closed, stamped now", closed, now, true},
            {"closed, never stamped", closed, std::nullopt, true},
        };
        for (const auto& c : cases)
            QVERIFY2(FirebaseRoomService::_isStale(c.room, c.lastActive, now) == c.stale, c.name);
    }
};

QTEST_GUILESS_MAIN(TestHostRules)
#include "test_host_rules.moc"
