/*
 * Checks the rules that hold a room's start back until its members' players are ready. Small text
 * notations are turned into members and names, and start_barrier::judge gets them with the wait,
 * the host, the current time and the last command, all as plain values. The verdict says whether
 * to wait, for whom, and which one member publishes the start. The other tests cover how long a
 * wait may last, when a stall pauses the room, the wording of the notice, and the reading of a
 * stored wait.
 */
#include "data/services/sync/start_barrier.h"

#include <QTest>

using namespace quorvel;
using namespace std::chrono_literals;
using std::chrono::milliseconds;
using Kind = BarrierVerdict::Kind;
using State = MemberPlayerState;

namespace {

// The instant of the press, in milliseconds. The cases give their times as offsets from it, and it
// needs 64 bits: the value is far beyond what a 32-bit integer holds.
constexpr std::int64_t pressedAt = 1'800'000'000'000;

// Members written "id:state", "id:state:absent" or "id" for one that tells
// no state; each named after its id, upper-cased.
QList<BarrierMember> membersOf(const char* text)
{
    QList<BarrierMember> members;
    for (const QString& entry : QString::fromLatin1(text).split(u' ', Qt::SkipEmptyParts)) {
        const QStringList parts = entry.split(u':');
        BarrierMember member{.id = parts[0], .name = parts[0].toUpper()};
        // An entry with an id alone skips this, so the member keeps its default state and stands
        // for a client that reports none. The text goes through playerStateFrom as a JSON string
        // instead of being mapped here.
        if (parts.size() > 1)
            member.state = playerStateFrom(Json(parts[1].toStdString()));
        member.absent = parts.size() > 2 && parts[2] == u"absent";
        members.append(member);
    }
    return members;
}

// The default bound of 10 s is the one boundFor gives when no recent video change is known; cases
// that follow a change pass 30 s.
StartWait pressedBy(const char* id, std::chrono::milliseconds bound = 10s)
{
    return {
        .byId = QString::fromLatin1(id), .byName = QStringLiteral("X"), .sinceMs = pressedAt, .boundMs = bound.count()};
}

// Read as UTF-8, unlike the ids, because the notices use accented names. Empty text gives an empty
// list, not a list with one empty name, so "" can stand for nobody.
QStringList names(const char* text)
{
    return QString::fromUtf8(text).split(u' ', Qt::SkipEmptyParts);
}

} // namespace

class TestStartBarrier : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyMemberReachesTheSameVerdict()
    {
        const struct {
            const char* name;
            std::optional<StartWait> wait;
            const char* members;
            std::int64_t msAfterPress;
            // Relative to the press, so a negative value is a command published before it. Without
            // a value, no command is known.
            std::optional<std::int64_t> lastCommandMsAfterPress;
            Kind kind;
            // Names, not ids: membersOf upper-cases the id, so waiting for "g" is written "G". The
            // order is that of the member list.
            const char* waitingFor;
            // An id, set while waiting as well as on opening, and empty when there is no wait to
            // act on. The presser comes first, then the host, then the first member in the list
            // who is not absent.
            const char* publisher;
        } cases[] = {
            {"no wait", std::nullopt, "h:ready g:loading", 0, std::nullopt, Kind::none, "", ""},
            {"all ready: open at once", pressedBy("g"), "h:ready g:paused", 0, std::nullopt, Kind::open, "", "g"},
            {"one loading: waits for it", pressedBy("h"), "h:ready g:loading k:ready", 500, std::nullopt, Kind::waiting,
             "G", "h"},
            {"one buffering: waits for it", pressedBy("h"), "h:ready g:buffering", 500, std::nullopt, Kind::waiting,
             "G", "h"},
            {"several, in list order", pressedBy("k"), "h:loading g:ready k:ready m:buffering", 500, std::nullopt,
             Kind::waiting, "H M", "k"},
            {"one absent is not waited for", pressedBy("h"), "h:ready g:loading:absent", 500, std::nullopt, Kind::open,
             "", "h"},
            {"an older client is not waited for", pressedBy("h"), "h:ready g", 500, std::nullopt, Kind::open, "", "h"},
            {"just before the bound it still waits", pressedBy("h"), "h:ready g:loading", 9999, std::nullopt,
             Kind::waiting, "G", "h"},
            {"at the bound it opens without them", pressedBy("h"), "h:ready g:loading", 10'000, std::nullopt,
             Kind::open, "", "h"},
            {"after a video change it waits longer", pressedBy("h", 30s), "h:ready g:loading", 20'000, std::nullopt,
             Kind::waiting, "G", "h"},
            {"and opens at its own bound", pressedBy("h", 30s), "h:ready g:loading", 30'000, std::nullopt, Kind::open,
             "", "h"},
            {"a command published after the press settles it", pressedBy("h"), "h:ready g:loading", 500, 200,
             Kind::none, "", ""},
            {"a command from before the press does not", pressedBy("h"), "h:ready g:loading", 500, -200, Kind::waiting,
             "G", "h"},
            {"the presser gone: the host publishes", pressedBy("g"), "h:ready g:ready:absent k:loading", 10'000,
             std::nullopt, Kind::open, "", "h"},
            {"the presser off the list: the host publishes", pressedBy("x"), "h:ready k:ready", 0, std::nullopt,
             Kind::open, "", "h"},
            {"presser and host gone: the first still answering", pressedBy("g"),
             "h:paused:absent g:ready:absent k:ready", 0, std::nullopt, Kind::open, "", "k"},
            {"a wait long past its bound is history", pressedBy("h"), "h:ready g:loading", 20'001, std::nullopt,
             Kind::none, "", ""},
        };
        for (const auto& c : cases) {
            // Keeps "no command" apart from a command at offset 0, which would fall exactly on the
            // press.
            const std::optional<std::int64_t> lastCommand =
                c.lastCommandMsAfterPress ? std::optional(pressedAt + *c.lastCommandMsAfterPress) : std::nullopt;
            // The host is "h" in each case, even where it is absent. The same 10 s wait gives
            // three verdicts with one member loading: at 9,999 ms it still waits, at 10,000 it
            // opens, and at 20,001 it counts for nothing.
            const BarrierVerdict verdict = start_barrier::judge(c.wait, membersOf(c.members), QStringLiteral("h"),
                                                                pressedAt + c.msAfterPress, lastCommand);
            QVERIFY2(verdict.kind == c.kind, c.name);
            QVERIFY2(verdict.waitingFor == names(c.waitingFor), c.name);
            QVERIFY2(verdict.publisherId == QString::fromLatin1(c.publisher), c.name);
        }
    }

    void theBoundIsLongerJustAfterTheVideoChanged()
    {
        // The argument is the time since the video changed, if that is known. The longer bound
        // stops at exactly 30 s: 29,999 ms still gives 30 s, while 30,000 ms gives 10 s.
        QCOMPARE(start_barrier::boundFor(std::nullopt), 10'000ms);
        QCOMPARE(start_barrier::boundFor(5s), 30'000ms);
        QCOMPARE(start_barrier::boundFor(29'999ms), 30'000ms);
        QCOMPARE(start_barrier::boundFor(30s), 10'000ms);
    }

    void aStallPausesTheRoomOnlyWhenItsSettingSaysSo()
    {
        const struct {
            const char* name;
            bool settingOn;
            bool roomPlaying;
            QList<milliseconds> stalledFor;
            bool pauses;
        } cases[] = {
            {"off by default, however long the stall", false, true, {60s}, false},
            {"on, a stall of 2 s is not yet one", true, true, {2s}, false},
            {"on, beyond 2 s it pauses", true, true, {2001ms}, true},
            {"on, any one of several", true, true, {100ms, 3s}, true},
            {"on, nobody stalled", true, true, {}, false},
            {"on, a paused room has nothing to pause", true, false, {5s}, false},
        };
        // The limit is exclusive, so 2,000 ms does not pause and 2,001 does. The longest stall
        // decides: 100 ms beside 3 s is enough.
        for (const auto& c : cases)
            QVERIFY2(start_barrier::pausesForStall(c.settingOn, c.roomPlaying, c.stalledFor) == c.pauses, c.name);
    }

    void theNoticeNamesWhoItWaitsFor()
    {
        QCOMPARE(start_barrier::waitingNotice({}), QString());
        QCOMPARE(start_barrier::waitingNotice(names("Léo")), QStringLiteral("En attente de Léo…"));
        QCOMPARE(start_barrier::waitingNotice(names("Léo Inès")), QStringLiteral("En attente de Léo et Inès…"));
        QCOMPARE(start_barrier::waitingNotice(names("Léo Inès Noé")),
                 QStringLiteral("En attente de Léo, Inès et Noé…"));
    }

    void aStoredWaitIsReadBackAndBounded()
    {
        // Written out and read back, the wait must compare equal, so a field lost on the way would
        // fail here.
        const StartWait wait = pressedBy("h", 30s);
        const Json stored = wait.toJson();
        QCOMPARE(StartWait::fromJson(&stored), std::optional(wait));

        // An hour as the bound is cut to 30 s on reading, so a stored value cannot hold the room
        // for longer than the longest bound.
        const Json endless = {{"byId", "h"}, {"byName", "H"}, {"sinceMs", pressedAt}, {"boundMs", 3'600'000}};
        QCOMPARE(StartWait::fromJson(&endless)->boundMs, 30'000);

        const Json noPresser = {{"sinceMs", pressedAt}, {"boundMs", 10'000}};
        const Json wrongType = {{"byId", 7}, {"sinceMs", pressedAt}};
        const Json nothing = nullptr;
        // A missing presser, an id that is not text, a JSON null and a null pointer all read as no
        // wait.
        QVERIFY(!StartWait::fromJson(&noPresser));
        QVERIFY(!StartWait::fromJson(&wrongType));
        QVERIFY(!StartWait::fromJson(&nothing));
        QVERIFY(!StartWait::fromJson(nullptr));
    }
};

QTEST_APPLESS_MAIN(TestStartBarrier)
#include "test_start_barrier.moc"
