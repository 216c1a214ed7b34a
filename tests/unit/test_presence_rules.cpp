/*
 * Checks the rules that decide, from the times of members' last stamps, who is absent, who is gone
 * and whether this member takes the host role, and when a member may judge the others at all. The
 * rules are called as plain functions with the time passed in, so nothing waits and results do not
 * depend on the clock. Small builders turn short text and ages in seconds into a room and its
 * stamps, and tables pair each situation with its verdict. The values on both sides of a limit are
 * listed where the limit itself matters.
 */
#include "data/services/presence/presence_rules.h"

#include <QTest>

using namespace quorvel;
using namespace std::chrono_literals;

namespace {

// Milliseconds since the epoch, the unit of the stamps, and later than any joining time roomOf
// gives.
constexpr std::int64_t now = 1'800'000'000'000;

// Members joined in the order given, the first one the host.
RoomModel roomOf(const QStringList& ids, const QString& hostId)
{
    // The host's id need not be among the members. In that case no participant is marked as host,
    // which is how a host gone from the list is written.
    RoomModel room{.id = QStringLiteral("r"), .hostId = hostId};
    Instant joined = Instant(std::chrono::seconds(1'700'000'000));
    for (const QString& id : ids) {
        room.participants.append({.id = id, .name = id.toUpper(), .isHost = id == hostId, .joinedAt = joined});
        // One second between arrivals leaves no doubt about who has been there longest.
        joined += 1s;
    }
    return room;
}

// Stamps given as seconds unseen.
LastSeen unseenFor(std::initializer_list<std::pair<const char*, double>> ages)
{
    // {"b", 31} is stored as now - 31'000. A member left out has no stamp at all, which the rules
    // treat differently from an old one.
    LastSeen lastSeen;
    for (const auto& [id, seconds] : ages)
        lastSeen.insert(QString::fromLatin1(id), now - std::int64_t(seconds * 1000));
    return lastSeen;
}

// Ids written "a b c".
QStringList ids(const char* text)
{
    // Skipping empty parts makes "" an empty list, not a list holding one empty id.
    return QString::fromLatin1(text).split(u' ', Qt::SkipEmptyParts);
}

} // namespace

class TestPresenceRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void membersAreJudgedByTheirLastStamp()
    {
        // The default limits are 30 s for absent, 2 min for gone and 15 s for an absent host. Each
        // is exceeded only beyond its value: 30 s is still present, 31 s is not.
        const PresenceLimits limits;
        const struct {
            const char* name;
            const char* members;
            const char* host;
            // In the first row "self" is 40 s old and still not absent: this member does not judge
            // itself.
            LastSeen lastSeen;
            const char* absent;
            const char* gone;
            // True when "self" is the longest present among those who can take the role. Members
            // senior to it are passed over if they are quiet or have never stamped.
            bool selfTakesHost;
        } cases[] = {
            {"all fresh", "h self b", "h", unseenFor({{"h", 2}, {"self", 40}, {"b", 9}}), "", "", false},
            {"quiet for 30 s is not yet absent", "h self b", "h", unseenFor({{"h", 1}, {"b", 30}}), "", "", false},
            {"absent beyond 30 s", "h self b", "h", unseenFor({{"h", 1}, {"b", 31}}), "b", "", false},
            {"gone beyond 2 min", "h self b", "h", unseenFor({{"h", 1}, {"b", 121}}), "b", "b", false},
            {"a member that never stamps is never judged", "h self b", "h", unseenFor({{"h", 1}}), "", "", false},
            {"host quiet 15 s keeps the role", "h self b", "h", unseenFor({{"h", 15}, {"b", 1}}), "", "", false},
            {"host absent: the longest present takes it", "h self b", "h", unseenFor({{"h", 16}, {"b", 1}}), "", "",
             true},
            {"host absent: an older member takes it", "h b self", "h", unseenFor({{"h", 16}, {"b", 1}}), "", "", false},
            {"host absent: an older member also quiet is passed over", "h b self", "h",
             unseenFor({{"h", 40}, {"b", 16}}), "h", "", true},
            {"host absent: an older member that never stamps is passed over", "h b self", "h", unseenFor({{"h", 20}}),
             "", "", true},
            {"host gone from the list", "self b", "h", unseenFor({{"b", 1}}), "", "", true},
            {"host that never stamps keeps the role", "h self", "h", unseenFor({}), "", "", false},
            {"the host itself is never judged by itself", "self b", "self", unseenFor({{"self", 500}, {"b", 1}}), "",
             "", false},
        };
        for (const auto& c : cases) {
            const PresenceVerdict verdict = judgePresence(roomOf(ids(c.members), QString::fromLatin1(c.host)),
                                                          c.lastSeen, now, QStringLiteral("self"), limits);
            QVERIFY2(verdict.absent == ids(c.absent), c.name);
            QStringList gone;
            // The verdict gives whole participants for the gone but ids for the absent, so the ids
            // are drawn out to compare both in the same way.
            for (const ParticipantModel& p : verdict.gone)
                gone.append(p.id);
            QVERIFY2(gone == ids(c.gone), c.name);
            QVERIFY2(verdict.takesHost == c.selfTakesHost, c.name);
        }
    }

    // A member whose link failed judges nobody until the stamps it reads are
    // known to be from after the return: the others' stamps it held from
    // before would make absent those who were never cut.
    void othersAreJudgedOnlyOnStampsReadWhileTheLinkIsKnownGood()
    {
        const PresenceLimits limits;
        const struct {
            const char* name;
            OwnStamps own;
            // The time to judge the others by, or nothing when nobody may be judged.
            std::optional<std::int64_t> expected;
        } cases[] = {
            {"nothing read yet", {}, std::nullopt},
            {"read just now", {.read = now}, now},
            {"read a while ago: the time runs on from it", {.read = now, .readAgo = 4s}, now + 4000},
            {"read 25 s ago still vouches", {.read = now, .readAgo = 25s}, now + 25'000},
            {"read longer ago: cut off", {.read = now, .readAgo = 25'001ms}, std::nullopt},
            {"a write in doubt, the read is recent", {.read = now, .readAgo = 1s, .inDoubt = true}, std::nullopt},
            {"a write accepted since, not read back yet",
             {.read = now, .readAgo = 1s, .inDoubt = true, .acceptedSinceDoubt = now + 500},
             std::nullopt},
            {"a write accepted since and read back",
             {.read = now + 500, .readAgo = 1s, .inDoubt = true, .acceptedSinceDoubt = now + 500},
             now + 1500},
            {"read back, a later stamp of ours with it",
             {.read = now + 900, .inDoubt = true, .acceptedSinceDoubt = now + 500},
             now + 900},
            {"read back but long ago",
             {.read = now, .readAgo = 30s, .inDoubt = true, .acceptedSinceDoubt = now},
             std::nullopt},
        };
        for (const auto& c : cases) {
            // Without doubt, the time is the stamp read plus the time since the reading, up to and
            // including 25 s: now and 4 s give now + 4000. After a write in doubt, the stamp read
            // must have reached the one accepted since: now falls short of now + 500, while now +
            // 500 read 1 s ago gives now + 1500.
            const std::optional<std::int64_t> time = judgingTime(c.own, limits);
            QVERIFY2(time == c.expected, c.name);
        }
    }

    void limitsCanBeShortenedForDrills()
    {
        // Every limit is divided by the same factor, so their proportions stay: 30 s becomes 3 s,
        // and 15 s becomes 1500 ms.
        const PresenceLimits limits = PresenceLimits{}.shortenedBy(10);
        QCOMPARE(limits.stampPeriod, 1s);
        QCOMPARE(limits.absentAfter, 3s);
        QCOMPARE(limits.hostAbsentAfter, 1500ms);
        QCOMPARE(limits.removedAfter, 12s);
    }
};

QTEST_GUILESS_MAIN(TestPresenceRules)
#include "test_presence_rules.moc"
