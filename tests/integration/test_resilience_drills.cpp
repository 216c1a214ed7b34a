// Drills with real participants, each its own process: a guest whose link goes
// dead and comes back, a guest and a host killed outright, a host frozen for a
// while, a guest and a host whose link drops everything for a while. The
// waits a room gives the unanswering are shortened tenfold
// (QUORVEL_TIME_DIVISOR), the database's keep-alives with them, and so are
// the dropouts and the link's retransmission timeouts.
#include "db_server.h"
#include "headless_process.h"
#include "impaired_link.h"
#include "video_clips.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <vector>

using quorvel::Json;

namespace {

// A tenth of the real waits: stamps every 1 s, absent after 3 s, a host
// replaced after 1.5 s, a seat freed after 12 s, a stream silent for 6 s dead.
const QString timeDivisor = QStringLiteral("10");

// A link without delay whose retransmissions come at a tenth of Linux's
// shortest timeout (200 ms), as the waits above: what a dropout of ten times
// the length does on a real link, the senders' back-off included.
const QStringList droppingLink{
    QStringLiteral("--delay"), QStringLiteral("0"), QStringLiteral("--jitter"),         QStringLiteral("0"),
    QStringLiteral("--loss"),  QStringLiteral("0"), QStringLiteral("--retransmission"), QStringLiteral("20")};

// Every "absent" event that named someone.
std::vector<Json> absences(const HeadlessProcess& member)
{
    std::vector<Json> named;
    std::copy_if(member.events().begin(), member.events().end(), std::back_inserter(named), [](const Json& e) {
        return e.value("event", std::string()) == "absent" && !e.value("names", Json::array()).empty();
    });
    return named;
}

// How many chat notices say exactly `text`.
long notices(const HeadlessProcess& member, const std::string& text)
{
    return std::count_if(member.events().begin(), member.events().end(),
                         [&](const Json& e) { return e.value("text", std::string()) == text; });
}

} // namespace

class TestResilienceDrills : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_clip;
    std::unique_ptr<DbServer> m_server;
    std::vector<std::unique_ptr<HeadlessProcess>> m_participants;

    // Extra environment for one participant, by name.
    QHash<QString, QProcessEnvironment> m_environments;

    HeadlessProcess* participant(const QString& name, const QUrl& database, QStringList action)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QProcessEnvironment extra = m_environments.value(name);
        for (const QString& key : extra.keys())
            environment.insert(key, extra.value(key));
        environment.insert(QStringLiteral("QUORVEL_TIME_DIVISOR"), timeDivisor);
        auto& process = m_participants.emplace_back(std::make_unique<HeadlessProcess>(name));
        process->start(QStringList{QStringLiteral("--headless"), QStringLiteral("--database-url"), database.toString(),
                                   QStringLiteral("--name"), name} +
                           action + QStringList{m_clip},
                       environment);
        return process.get();
    }

    // A room of `names`, the first one hosting, each ready; `links` gives the
    // database address of some of them.
    std::vector<HeadlessProcess*> room(const QStringList& names, const QHash<QString, QUrl>& links = {})
    {
        std::vector<HeadlessProcess*> members;
        std::string code;
        for (const QString& name : names) {
            const QUrl database = links.value(name, m_server->baseUrl());
            HeadlessProcess* member =
                participant(name, database,
                            code.empty() ? QStringList{QStringLiteral("--create")}
                                         : QStringList{QStringLiteral("--join"), QString::fromStdString(code)});
            const auto joined = member->await(headlessEvent("joined"));
            if (!joined || !member->await(headlessEvent("ready")))
                return {};
            if (code.empty())
                code = (*joined)["code"].get<std::string>();
            members.push_back(member);
        }
        // Everyone has seen everyone.
        for (HeadlessProcess* member : members) {
            if (!member->await(headlessEvent("participants", {{"count", names.size()}})))
                return {};
        }
        return members;
    }

    static Json status(HeadlessProcess& member)
    {
        member.mark();
        member.send({{"command", "status"}});
        return member.await(headlessEvent("status")).value_or(Json());
    }

    // Both play or both pause, at positions less than `toleranceMs` apart.
    static bool inStep(HeadlessProcess& a, HeadlessProcess& b, std::int64_t toleranceMs = 1000)
    {
        const Json first = status(a);
        const Json second = status(b);
        return first.is_object() && second.is_object() && first["playing"] == second["playing"] &&
               std::abs(first["positionMs"].get<std::int64_t>() - second["positionMs"].get<std::int64_t>()) <
                   toleranceMs;
    }

    static bool playing(HeadlessProcess& member)
    {
        member.mark();
        member.send({{"command", "play"}});
        return member.await(headlessEvent("playback", {{"playing", true}})).has_value();
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_clip = makeClip(QDir(m_dir.path()), QStringLiteral("film.mkv"), 120);
        m_server = std::make_unique<DbServer>(QStringList{QStringLiteral("--keepalive"), QStringLiteral("1")});
        QVERIFY(m_server->start());
    }

    void cleanup()
    {
        dropParticipantsShowingLogsOnFailure(m_participants);
        m_environments.clear();
    }

    // The guest's link goes dead for longer than a stream may stay silent,
    // while the host pauses and plays again: once it is back, the guest
    // follows within a few seconds.
    void aGuestCutOffCatchesUpWhenItsLinkReturns()
    {
        ImpairedLink link;
        QVERIFY(
            link.start(m_server->baseUrl(), {QStringLiteral("--delay"), QStringLiteral("0"), QStringLiteral("--jitter"),
                                             QStringLiteral("0"), QStringLiteral("--loss"), QStringLiteral("0")}));
        const auto members =
            room({QStringLiteral("Alice"), QStringLiteral("Bob")}, {{QStringLiteral("Bob"), link.baseUrl()}});
        QCOMPARE(members.size(), 2u);
        HeadlessProcess& alice = *members[0];
        HeadlessProcess& bob = *members[1];
        QVERIFY(playing(alice));
        QVERIFY(bob.await(headlessEvent("playback", {{"playing", true}})));

        QVERIFY(link.setBlackhole(true));
        QTest::qWait(1000);
        alice.send({{"command", "pause"}});
        QTest::qWait(4000);
        QVERIFY(playing(alice));
        QTest::qWait(3000);
        // Bob played on alone, four seconds ahead of the room.
        QVERIFY(!inStep(alice, bob, 2000));

        bob.mark();
        QVERIFY(link.setBlackhole(false));
        QElapsedTimer back;
        back.start();
        QVERIFY(bob.await(headlessEvent("sync", {{"by", "Alice"}})));
        QTRY_VERIFY_WITH_TIMEOUT(inStep(alice, bob), 10'000);
        qInfo("in step %lld ms after the link returned", back.elapsed());
        // One and a half of the keep-alive period the database advertises.
        QVERIFY(QString::fromUtf8(bob.log()).contains(u"SSE échoué, bascule polling: SSE silent for 1500 ms"));
    }

    // Bob's link drops everything, three times, for as long as a tenth of 20,
    // 45 and 90 s, while the host pauses and plays again: each time he is
    // back in step soon after the link returns, and he never calls absent
    // Alice or Chloé, whose links never failed.
    void aGuestBehindADroppingLinkIsBackInStepAndCallsNobodyAbsent()
    {
        ImpairedLink link;
        QVERIFY(link.start(m_server->baseUrl(), droppingLink));
        const auto members = room({QStringLiteral("Alice"), QStringLiteral("Bob"), QStringLiteral("Chloé")},
                                  {{QStringLiteral("Bob"), link.baseUrl()}});
        QCOMPARE(members.size(), 3u);
        HeadlessProcess& alice = *members[0];
        HeadlessProcess& bob = *members[1];
        QVERIFY(playing(alice));
        QVERIFY(bob.await(headlessEvent("playback", {{"playing", true}})));

        for (const int dropoutMs : {2000, 4500, 9000}) {
            QVERIFY(link.setBlackhole(true, ImpairedLink::Blackhole::Dropping));
            QTest::qWait(dropoutMs / 4);
            alice.send({{"command", "pause"}});
            QTest::qWait(dropoutMs / 2);
            QVERIFY(playing(alice));
            QTest::qWait(dropoutMs / 4);
            QVERIFY(link.setBlackhole(false));
            QElapsedTimer back;
            back.start();
            // A bound on the outcome, not the target: the bench reports the times.
            QTRY_VERIFY_WITH_TIMEOUT(inStep(alice, bob, 300), 30'000);
            qInfo("%d ms dropout: in step %lld ms after the link returned", dropoutMs, back.elapsed());
        }
        QTest::qWait(2000);
        const std::vector<Json> calledAbsent = absences(bob);
        QVERIFY2(calledAbsent.empty(), calledAbsent.empty() ? "" : calledAbsent.front().dump().c_str());
    }

    // Alice, the host, is cut off for a tenth of a minute by a link that
    // drops everything: Bob takes over and seeks. Once her link returns she
    // is a guest, in step with him, and the room hears of her leaving and
    // coming back at most once each.
    void aHostCutOffReturnsAsAGuestInStep()
    {
        ImpairedLink link;
        QVERIFY(link.start(m_server->baseUrl(), droppingLink));
        const auto members = room({QStringLiteral("Alice"), QStringLiteral("Bob"), QStringLiteral("Chloé")},
                                  {{QStringLiteral("Alice"), link.baseUrl()}});
        QCOMPARE(members.size(), 3u);
        HeadlessProcess& alice = *members[0];
        HeadlessProcess& bob = *members[1];
        HeadlessProcess& chloe = *members[2];
        QVERIFY(playing(alice));
        QVERIFY(bob.await(headlessEvent("playback", {{"playing", true}})));

        QVERIFY(link.setBlackhole(true, ImpairedLink::Blackhole::Dropping));
        QElapsedTimer cut;
        cut.start();
        QVERIFY(bob.await(headlessEvent("role", {{"role", "host"}})));
        bob.send({{"command", "seek"}, {"seconds", 80}});
        QVERIFY(chloe.await(headlessEvent("sync", {{"by", "Bob"}})));
        QTest::qWait(int(std::max<qint64>(0, 6000 - cut.elapsed())));
        alice.mark();
        QVERIFY(link.setBlackhole(false));
        QElapsedTimer back;
        back.start();
        QVERIFY(alice.await(headlessEvent("role", {{"role", "guest"}})));
        QTRY_VERIFY_WITH_TIMEOUT(inStep(alice, bob, 300), 30'000);
        qInfo("the former host in step %lld ms after its link returned", back.elapsed());
        QTest::qWait(2000);
        for (HeadlessProcess* member : {&bob, &chloe}) {
            QVERIFY(notices(*member, "Alice a été déconnecté") <= 1);
            QVERIFY(notices(*member, "Alice a rejoint la salle") <= 1);
        }
    }

    // A machine whose clock runs 3 s ahead, as PCs without a time service do:
    // it reads the room on the database's clock and plays in step.
    void aGuestWhoseClockIsAheadPlaysInStep()
    {
        const QString library = QStringLiteral("/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1");
        if (!QFile::exists(library))
            QSKIP("libfaketime is not installed (Debian package faketime)");
        QProcessEnvironment ahead;
        ahead.insert(QStringLiteral("LD_PRELOAD"), library);
        // AddressSanitizer refuses to start behind a preloaded library, which
        // does no harm here: libfaketime only wraps the clock calls.
        QString sanitizerOptions = qEnvironmentVariable("ASAN_OPTIONS");
        if (!sanitizerOptions.isEmpty())
            sanitizerOptions += u':';
        ahead.insert(QStringLiteral("ASAN_OPTIONS"), sanitizerOptions + u"verify_asan_link_order=0");
        ahead.insert(QStringLiteral("FAKETIME"), QStringLiteral("+3s"));
        // Only the wall clock is off; timers run as everywhere.
        ahead.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
        m_environments.insert(QStringLiteral("Bob"), ahead);

        const auto members = room({QStringLiteral("Alice"), QStringLiteral("Bob")});
        QCOMPARE(members.size(), 2u);
        HeadlessProcess& alice = *members[0];
        HeadlessProcess& bob = *members[1];
        QVERIFY(playing(alice));
        QVERIFY(bob.await(headlessEvent("playback", {{"playing", true}})));
        QTest::qWait(6000);
        // In step, and its readout says so rather than hiding 3 s.
        QVERIFY(std::abs(status(bob)["driftMs"].get<std::int64_t>()) < 300);
        QVERIFY(inStep(alice, bob, 300));
    }

    void aGuestKilledIsShownAbsentThenItsSeatFreed()
    {
        const auto members = room({QStringLiteral("Alice"), QStringLiteral("Bob"), QStringLiteral("Chloé")});
        QCOMPARE(members.size(), 3u);
        HeadlessProcess& alice = *members[0];
        HeadlessProcess& bob = *members[1];
        members[2]->signal(SIGKILL);
        for (HeadlessProcess* member : {&alice, &bob})
            QVERIFY(member->await(headlessEvent("absent", {{"names", {"Chloé"}}})));
        // Her seat is freed.
        for (HeadlessProcess* member : {&alice, &bob}) {
            QVERIFY(member->await(headlessEvent("participants", {{"count", 2}}), 30'000));
            QVERIFY(member->await(headlessEvent("chat", {{"text", "Chloé a été déconnecté"}, {"system", true}})));
        }
        QTest::qWait(1000);
        for (HeadlessProcess* member : {&alice, &bob}) {
            const auto notices = std::count_if(member->events().begin(), member->events().end(), [](const Json& e) {
                return e.value("text", std::string()) == "Chloé a été déconnecté";
            });
            QCOMPARE(notices, 1);
        }
    }

    void aHostKilledMidPlaybackIsReplacedAndCorrectionGoesOn()
    {
        const auto members = room({QStringLiteral("Alice"), QStringLiteral("Bob"), QStringLiteral("Chloé")});
        QCOMPARE(members.size(), 3u);
        HeadlessProcess& alice = *members[0];
        HeadlessProcess& bob = *members[1];
        HeadlessProcess& chloe = *members[2];
        QVERIFY(playing(alice));
        QVERIFY(chloe.await(headlessEvent("playback", {{"playing", true}})));

        QElapsedTimer killed;
        alice.signal(SIGKILL);
        killed.start();
        // Bob, in the room the longest, takes over; Chloé stays a guest.
        QVERIFY(bob.await(headlessEvent("role", {{"role", "host"}})));
        qInfo("new host %lld ms after the old one died", killed.elapsed());
        chloe.mark();
        QVERIFY(chloe.await(headlessEvent("sync", {{"command", "heartbeat"}, {"by", "Bob"}})));
        QVERIFY(!std::any_of(chloe.events().begin(), chloe.events().end(),
                             [](const Json& e) { return e.value("event", std::string()) == "role"; }));

        // Chloé's player strays; the new host's heartbeats bring it back.
        chloe.send({{"command", "seek"}, {"seconds", 80}});
        QTRY_VERIFY_WITH_TIMEOUT(inStep(bob, chloe), 15'000);
    }

    // Frozen for longer than a host may be absent but not long enough to be
    // taken off the list: the room goes on without it, and once it wakes it
    // keeps its seat, as a guest, and follows the new host.
    void aHostFrozenForAWhileComesBackAsAGuest()
    {
        const auto members = room({QStringLiteral("Alice"), QStringLiteral("Bob")});
        QCOMPARE(members.size(), 2u);
        HeadlessProcess& alice = *members[0];
        HeadlessProcess& bob = *members[1];
        QVERIFY(playing(alice));

        alice.signal(SIGSTOP);
        QVERIFY(bob.await(headlessEvent("role", {{"role", "host"}})));
        QVERIFY(bob.await(headlessEvent("absent", {{"names", {"Alice"}}})));
        bob.send({{"command", "pause"}});
        QTest::qWait(4000);
        alice.mark();
        alice.signal(SIGCONT);

        QVERIFY(alice.await(headlessEvent("role", {{"role", "guest"}})));
        QVERIFY(bob.await(headlessEvent("absent", {{"names", Json::array()}})));
        QTRY_VERIFY_WITH_TIMEOUT(inStep(alice, bob), 10'000);
        QTest::qWait(1000);
        // Coming back within the time is no leave and no join: no notice at all.
        for (HeadlessProcess* member : {&alice, &bob}) {
            QVERIFY(!std::any_of(member->events().begin(), member->events().end(), [](const Json& e) {
                const std::string text = e.value("text", std::string());
                return text == "Alice a été déconnecté" || text == "Alice a quitté la salle" ||
                       text == "Alice a rejoint la salle";
            }));
        }
        QVERIFY(status(bob)["participants"] == Json(2));
    }
};

QTEST_GUILESS_MAIN(TestResilienceDrills)
#include "test_resilience_drills.moc"
