// The home screen's state on a real quorvel-db: choosing the file, the form
// checks, the create and join flows with their messages, and the session kept
// across rooms.
#include "core/player/mpv_player.h"
#include "core/player/video_duration_probe.h"
#include "core/utils/completion.h"
#include "data/services/user_session_notifier.h"
#include "db_client.h"
#include "failure_cause.h"
#include "presentation/providers/provider_container.h"
#include "presentation/screens/home/home_rules.h"
#include "presentation/screens/home/home_screen_state.h"
#include "scripted_http_server.h"
#include "scripted_video_picker.h"
#include "task_wait.h"
#include "test_certificates.h"
#include "video_clips.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <deque>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace quorvel;
using namespace std::chrono_literals;

namespace {

// One application's home screen: its own container, picker and the rooms it opened.
struct Home {
    // Wires the state to the picker and records what it signals. The lambdas capture `this` and
    // the state keeps a pointer to the picker, so a Home must stay where it was built. The state
    // is also the connections' context, so they end with it.
    explicit Home(FirebaseRestService& rest) : container(rest, {})
    {
        state->setVideoPicker(&picker);
        // The signal hands over a bare pointer, and the unique_ptr made here becomes the room's
        // owner.
        QObject::connect(state.get(), &HomeScreenState::roomOpened, state.get(),
                         [this](RoomScreenState* room) { rooms.emplace_back(room); });
        QObject::connect(state.get(), &HomeScreenState::snackError, state.get(),
                         [this](const QString& message, int durationMs) {
                             // The duration is kept with the text because the tests check both:
                             // refusals that call for action stay 10 s, the others 4 or 5 s.
                             snacks.append({message, durationMs});
                         });
    }

    // Chooses the file and waits until its fingerprint and duration are computed.
    void choose(const QString& path)
    {
        picker.next = path;
        // A longer wait than the default, since the file is really read and measured unless a test
        // replaced the probe.
        waitForTask(state->_pickVideo(), 10s);
    }

    // Tries both ways in with `clip`: creating a room, then joining one.
    void createThenJoin(const QString& clip)
    {
        // The name and the code are well formed, so the form checks pass and what stops either
        // flow is the server's answer. A test therefore expects two messages, the create's first.
        state->setName(QStringLiteral("Zoé"));
        choose(clip);
        waitForTask(state->_createRoom());
        state->setCode(QStringLiteral("ABCDEF"));
        waitForTask(state->_joinRoom());
    }

    // Only to be called once a create or join has succeeded: before that there is no session and
    // the dereference has nothing to refer to.
    const UserSessionModel& session() { return *container.userSessionProvider().state(); }

    // The order of these members matters. The state is built from the container, so it comes after
    // it; in destruction the rooms go first, then the state, then the picker and container it
    // uses.
    ProviderContainer container;
    ScriptedVideoPicker picker;
    std::unique_ptr<HomeScreenState> state = std::make_unique<HomeScreenState>(container);
    std::vector<std::unique_ptr<RoomScreenState>> rooms;
    QList<QPair<QString, int>> snacks;
};

using Snack = QPair<QString, int>;

} // namespace

// Each test drives one or several Home objects directly, without any view, and reads the outcome
// from the state, the recorded messages and the opened rooms. A second Home on the same client
// stands for another person, since the session belongs to the container.
class TestHomeScreenState : public DbTestCase {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_clip;     // 2 s
    QString m_longClip; // 4 s, another file
    // Kept for the whole run, as requests may outlive a test function.
    std::deque<std::unique_ptr<FirebaseRestService>> m_hostedClients;

private Q_SLOTS:
    void initTestCase()
    {
        // libmpv requires the C numeric locale, so this comes before anything creates a player.
        prepareMpvLocale();
        // The picker remembers the folder chosen in the settings: the test's own.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(startDb());
        m_clip = makeClip(QDir(m_dir.path()), QStringLiteral("clip.mkv"), 2);
        m_longClip = makeClip(QDir(m_dir.path()), QStringLiteral("long.mkv"), 4);
    }

    void choosingComputesFingerprintThenDurationAndCancelChangesNothing()
    {
        Home home(*m_rest);
        QCOMPARE(home.state->videoSelector(), HomeScreenState::VideoSelector::Empty);

        // The probe waits for the test, so the computing state can be looked at.
        Completion probeMayRun;
        // The copy captured here shares its state with the local one, so completing that one
        // releases the probe. The path is taken by value because a coroutine must still own it
        // after it has been suspended.
        home.state->setDurationProbe([probeMayRun](QString path) -> QCoro::Task<std::chrono::microseconds> {
            co_await probeMayRun;
            co_return co_await probeVideoDuration(path);
        });
        home.picker.next = m_clip;
        // Started without waiting: the task cannot end before the probe is released further down.
        const auto picking = startTask(home.state->_pickVideo());
        QTRY_VERIFY(home.state->isHashing());
        QCOMPARE(home.state->videoSelector(), HomeScreenState::VideoSelector::Computing);
        // The path is known as soon as the file is picked, while the fingerprint and the duration
        // stay empty until the computation is over. Code that needs them must not rely on the path
        // alone.
        QCOMPARE(home.state->videoPath(), m_clip);
        QCOMPARE(home.state->videoHash(), std::nullopt);
        QCOMPARE(home.state->videoDuration(), std::nullopt);

        // The file being measured stays: no other is asked for meanwhile.
        QVERIFY(!home.state->canPickVideo());
        home.picker.next = m_longClip;
        waitForTask(home.state->_pickVideo());
        // `asked` counts the dialogs. It stays at 1 because the second call returned before
        // reaching the picker, which had another file ready.
        QCOMPARE(home.picker.asked, 1);
        QCOMPARE(home.state->videoPath(), m_clip);

        // Both buttons refuse while the fingerprint is not there.
        home.state->setName(QStringLiteral("Zoé"));
        // Name and code are both valid, which leaves the unfinished video as the sole reason to
        // refuse.
        home.state->setCode(QStringLiteral("AB3X7K"));
        waitForTask(home.state->_createRoom());
        waitForTask(home.state->_joinRoom());
        // The wording tells the two flows apart: "une vidéo" comes from creating, "votre vidéo"
        // from joining.
        QCOMPARE(home.snacks, (QList<Snack>{{QStringLiteral("Veuillez sélectionner une vidéo"), 4000},
                                            {QStringLiteral("Veuillez sélectionner votre vidéo"), 4000}}));
        QVERIFY(!home.state->isLoading());

        probeMayRun.complete();
        QTRY_VERIFY(picking->done);
        QCOMPARE(home.state->videoSelector(), HomeScreenState::VideoSelector::Chosen);
        // value_or avoids dereferencing an empty result; an empty string then fails the pattern,
        // which wants exactly sixteen lowercase hexadecimal digits.
        const QString hash = home.state->videoHash().value_or(QString());
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$")).match(hash).hasMatch(), qPrintable(hash));
        // Compared with a tolerance, as an encoded clip need not last exactly two seconds.
        QVERIFY(closeTo(*home.state->videoDuration(), 2s));
        QCOMPARE(home.state->videoFileName(), QStringLiteral("clip.mkv"));
        // Seconds are padded to two digits and minutes are not: 2 s gives "0m02s".
        QCOMPARE(home.state->videoDetails(), u"Durée: 0m02s · Hash: " % hash);

        // A cancelled dialog leaves the chosen file as it was.
        QSignalSpy changes(home.state.get(), &HomeScreenState::videoChanged);
        // An empty optional is the picker's way of saying that the dialog was cancelled.
        home.picker.next.reset();
        waitForTask(home.state->_pickVideo());
        QCOMPARE(home.picker.asked, 2);
        // Besides the values, the signal itself must stay silent, or views would refresh for
        // nothing.
        QCOMPARE(changes.count(), 0);
        QCOMPARE(home.state->videoPath(), m_clip);
        QCOMPARE(home.state->videoHash(), hash);

        // Another file starts over.
        home.choose(m_longClip);
        QVERIFY(home.state->videoHash() != hash);
        QVERIFY(closeTo(*home.state->videoDuration(), 4s));
    }

    void fileDialogPickerWaitsForTheViewsAnswer()
    {
        // Held by pointer because the test destroys it while a question is still pending.
        auto picker = std::make_unique<FileDialogVideoPicker>();
        QSignalSpy opened(picker.get(), &FileDialogVideoPicker::openRequested);
        const auto chosen = startTask(picker->pickVideo());
        // The task runs up to its wait inside startTask, so the request has been emitted without
        // any turn of the event loop.
        QCOMPARE(opened.count(), 1);
        QVERIFY(!chosen->done);
        // The view answers with a URL, the caller gets a plain path. The accent and the space
        // check that no percent-encoding is left in it.
        picker->answer(QUrl::fromLocalFile(QStringLiteral("/home/zoé/film 1.mkv")));
        QTRY_VERIFY(chosen->done);
        QCOMPARE(chosen->value->value_or(QString()), QStringLiteral("/home/zoé/film 1.mkv"));

        const auto cancelled = startTask(picker->pickVideo());
        picker->answer(QUrl());
        QTRY_VERIFY(cancelled->done);
        // Two levels: the outer value says that the task returned, the inner one is empty when no
        // file was chosen. A cancel is thus a finished task holding nullopt.
        QCOMPARE(*cancelled->value, std::nullopt);

        // A view that goes away without answering counts as a cancel.
        const auto abandoned = startTask(picker->pickVideo());
        // The destruction has to resume the waiting task; otherwise the home screen's coroutine
        // would stay suspended for good.
        picker.reset();
        QTRY_VERIFY(abandoned->done);
        QCOMPARE(*abandoned->value, std::nullopt);
    }

    void unreadableFileKeepsItsNameWithoutFingerprint()
    {
        Home home(*m_rest);
        home.choose(m_dir.filePath(QStringLiteral("absent.mkv")));
        QCOMPARE(home.snacks, (QList<Snack>{{QStringLiteral("Impossible de lire le fichier"), 4000}}));
        // Chosen only means that a file was picked. Whether it can be used is told by the
        // fingerprint, which is empty here, as are the details built from it.
        QCOMPARE(home.state->videoSelector(), HomeScreenState::VideoSelector::Chosen);
        QCOMPARE(home.state->videoFileName(), QStringLiteral("absent.mkv"));
        QCOMPARE(home.state->videoHash(), std::nullopt);
        QCOMPARE(home.state->videoDetails(), QString());

        home.state->setName(QStringLiteral("Zoé"));
        waitForTask(home.state->_createRoom());
        // The create flow looks at the fingerprint and not at the path, so an unreadable file is
        // treated like no file at all.
        QCOMPARE(home.snacks.last(), Snack(QStringLiteral("Veuillez sélectionner une vidéo"), 4000));
    }

    void fieldsAreCheckedOnlyOnPressAndTheCodeOnlyOnJoin()
    {
        Home home(*m_rest);
        // Three characters with the spaces, one without: the error expected below shows that the
        // name is trimmed before being measured. The code, at five characters, is one short.
        home.state->setName(QStringLiteral(" a "));
        home.state->setCode(QStringLiteral("AB3X7"));
        QCOMPARE(home.state->nameError(), QString());

        waitForTask(home.state->_createRoom());
        QCOMPARE(home.state->nameError(), QStringLiteral("Minimum 2 caractères"));
        // The code is too short as well, but creating does not use it and so does not complain.
        QCOMPARE(home.state->codeError(), QString());

        home.state->setTab(1);
        home.state->setName(QStringLiteral("Zoé"));
        // Typing does not check.
        QCOMPARE(home.state->nameError(), QStringLiteral("Minimum 2 caractères"));
        // Pressing checks both fields again: the corrected name loses its old error and the code
        // gets one.
        waitForTask(home.state->_joinRoom());
        QCOMPARE(home.state->nameError(), QString());
        QCOMPARE(home.state->codeError(), QStringLiteral("6 caractères requis"));
        // No video was chosen either, yet nothing is said of it: a field error ends the flow
        // before the video is looked at.
        QVERIFY(home.snacks.isEmpty());
        QVERIFY(!home.state->isLoading());

        // The code field comes back with the join tab without its error.
        home.state->setTab(0);
        QCOMPARE(home.state->codeError(), QString());
        home.state->setTab(1);
        // An empty code has a message of its own, distinct from the one for a wrong length.
        home.state->setCode(QString());
        waitForTask(home.state->_joinRoom());
        QCOMPARE(home.state->codeError(), QStringLiteral("Code requis"));
    }

    // Enter in a field runs the selected tab's flow, and nothing while a
    // create or join is under way, as the buttons ignore taps then.
    void enterRunsTheSelectedTabsFlowOnce()
    {
        Home home(*m_rest);
        // Valid fields and no video: each flow then stops at its own video message, which reveals
        // the one that Enter started.
        home.state->setName(QStringLiteral("Zoé"));
        home.state->setCode(QStringLiteral("AB3X7K"));
        waitForTask(home.state->selectedAction());
        home.state->setTab(1);
        waitForTask(home.state->selectedAction());
        QCOMPARE(home.snacks, (QList<Snack>{{QStringLiteral("Veuillez sélectionner une vidéo"), 4000},
                                            {QStringLiteral("Veuillez sélectionner votre vidéo"), 4000}}));

        home.state->setTab(0);
        home.choose(m_clip);
        const auto creating = startTask(home.state->_createRoom());
        // The loading flag is raised before the first wait, so there is no gap in which a second
        // press could slip through.
        QVERIFY(home.state->isLoading());
        // Ends at once without doing anything. Had it started a second create, two rooms would be
        // counted below.
        waitForTask(home.state->selectedAction());
        QTRY_VERIFY(creating->done);
        QCOMPARE(home.rooms.size(), size_t(1));
        QVERIFY(!home.state->isLoading());
    }

    void zeroDurationIsRefusedOnCreateAndSentOnJoin()
    {
        // Host and guest pick the same file, so the fingerprints agree and the duration is the
        // only thing left to differ.
        Home host(*m_rest);
        host.state->setName(QStringLiteral("Hôte"));
        host.choose(m_longClip);
        waitForTask(host.state->_createRoom());
        QCOMPARE(host.rooms.size(), size_t(1));

        Home guest(*m_rest);
        guest.state->setDurationProbe([](QString) -> QCoro::Task<std::chrono::microseconds> {
            throw std::runtime_error("no duration");
            // Unreachable, but it makes the lambda a coroutine. Without it the exception would be
            // thrown by the call itself instead of where the task is awaited.
            co_return {};
        });
        guest.state->setName(QStringLiteral("Invité"));
        guest.choose(m_longClip);
        // A failed measure is silent when the file is chosen. It leaves zero, not an empty
        // duration, and the fingerprint is kept; the complaint comes only when creating.
        QVERIFY(guest.snacks.isEmpty());
        QCOMPARE(guest.state->videoDuration(), std::chrono::microseconds::zero());
        QCOMPARE(guest.state->videoHash(), host.state->videoHash());
        QVERIFY(guest.state->videoDetails().startsWith(QStringLiteral("Durée: 0m00s · Hash: ")));

        waitForTask(guest.state->_createRoom());
        QCOMPARE(guest.snacks.last(), Snack(QStringLiteral("Impossible de lire la durée de la vidéo"), 4000));
        // The refusal comes before signing in, so no session was opened for a room that could not
        // be made.
        QVERIFY(!guest.container.userSessionProvider().state());

        // Sent as zero: four seconds off, so the room refuses it.
        guest.state->setCode(u"  " % host.rooms[0]->room().code.toLower() % u" ");
        waitForTask(guest.state->_joinRoom());
        QCOMPARE(guest.snacks.last(), Snack(QStringLiteral("❌ Durée différente : vidéo non correspondante."), 5000));
        QVERIFY(guest.rooms.empty());
        QVERIFY(!guest.state->isLoading());
    }

    void roomsOpenWithTheRoleAndLaterOnesReuseTheFirstSession()
    {
        Home host(*m_rest);
        host.state->setName(QStringLiteral("  Zoé "));
        host.choose(m_clip);
        QSignalSpy loading(host.state.get(), &HomeScreenState::isLoadingChanged);
        waitForTask(host.state->_createRoom());
        // Exactly one change to true and one back to false.
        QCOMPARE(loading.count(), 2);
        QVERIFY(!host.state->isLoading());
        QCOMPARE(host.rooms.size(), size_t(1));
        // A copy, so the first room's values can still be compared after the host has left it and
        // opened another.
        const RoomModel first = host.rooms[0]->room();
        // Typed with spaces around it and stored without them.
        QCOMPARE(first.hostName, QStringLiteral("Zoé"));
        QCOMPARE(first.videoHash, *host.state->videoHash());
        QCOMPARE(host.session().currentRoomId, first.id);
        QVERIFY(host.session().isHost);
        const QString userId = host.session().id;

        Home guest(*m_rest);
        guest.state->setName(QStringLiteral("Ana"));
        guest.state->setCode(first.code);
        guest.choose(m_clip);
        waitForTask(guest.state->_joinRoom());
        QCOMPARE(guest.rooms.size(), size_t(1));
        // The room handed to the guest already counts the guest: two people, not just the host.
        QCOMPARE(guest.rooms[0]->room().participants.size(), 2);
        QCOMPARE(guest.session().currentRoomId, first.id);
        QVERIFY(!guest.session().isHost);

        // Left, renamed, and a new room: same user, first nickname.
        host.container.userSessionProvider().leaveRoom();
        host.state->setName(QStringLiteral("Autre nom"));
        waitForTask(host.state->_createRoom());
        QCOMPARE(host.rooms.size(), size_t(2));
        QCOMPARE(host.rooms[1]->room().hostId, userId);
        // The name typed since then is ignored, because the existing session's nickname wins.
        QCOMPARE(host.rooms[1]->room().hostName, QStringLiteral("Zoé"));
        QCOMPARE(host.session().id, userId);
        QCOMPARE(host.session().currentRoomId, host.rooms[1]->room().id);
    }

    void aRefusedSignInSaysWhatToChange()
    {
        // Stands in for the sign-in service as well as the database, so any request made after the
        // refused sign-up would be recorded here too.
        ScriptedHttpServer project;
        // Both answers have status 400, so the cause has to be read from the body: from the
        // message in the first case, from the reason in the details in the second.
        const struct {
            QByteArray answer;
            RequestFailure refusal;
            QString advice;
        } cases[] = {
            {R"({"error":{"code":400,"message":"OPERATION_NOT_ALLOWED"}})",
             {.cause = RequestFailure::Cause::SignInDisabled},
             QStringLiteral("activez la connexion anonyme")},
            {R"({"error":{"code":400,"message":"API key not valid. Please pass a valid API key.",)"
             R"("details":[{"reason":"API_KEY_INVALID"}]}})",
             {.cause = RequestFailure::Cause::KeyRefused, .atSignIn = true},
             QStringLiteral("clé API Web du projet")},
        };
        for (const auto& c : cases) {
            project.route("/v1/accounts:signUp", {ScriptedHttpServer::json(400, c.answer)});
            // The client is stored in the test object and outlives the Home of this round. All its
            // addresses point at the scripted server and its settings go to the temporary folder,
            // away from the user's own.
            auto& rest = *m_hostedClients.emplace_back(std::make_unique<FirebaseRestService>(
                FirebaseRestSettings{.server = {project.baseUrl(), QStringLiteral("AIzaKey")},
                                     .credential = FirebaseRestSettings::Credential::AnonymousUser,
                                     .identityToolkitUrl = project.baseUrl() + u"/v1",
                                     .secureTokenUrl = project.baseUrl() + u"/v1",
                                     .settingsFile = m_dir.filePath(QStringLiteral("settings.conf"))}));
            Home home(rest);
            home.createThenJoin(m_clip);
            const Snack expected{HomeRules::refusalMessage(c.refusal).value_or(QString()), 10000};
            // The same message twice: once for the create, once for the join that follows.
            QCOMPARE(home.snacks, (QList<Snack>{expected, expected}));
            // The expected text comes from the application's own rules, so it is checked
            // separately for the advice. This also catches a missing message, which value_or would
            // have turned into an empty string.
            QVERIFY2(expected.first.contains(c.advice), qPrintable(expected.first));
            QVERIFY(home.rooms.empty());
            // Nothing but the sign-up reached the project.
            QCOMPARE(project.requests().size(), project.requests("/v1/accounts:signUp").size());
        }
    }

    // The database answers, and refuses the key: both ways in say so, rather
    // than that the code is wrong or the network failed. A server that
    // answers nothing still gets the messages of the room's refusals.
    void aRefusedKeySaysTheKeyIsRefused()
    {
        // Demands a key other than the one the clients below are given.
        DbServer guarded({}, withAccessKey(QStringLiteral("party-key")));
        QVERIFY(guarded.start());
        ScriptedHttpServer hangingUp;
        // Cuts the connection on every request, so the client gets neither a status nor a body to
        // read a cause from.
        hangingUp.routeOthers([](QTcpSocket& socket, const RecordedRequest&) { socket.abort(); });
        const Snack refused{QStringLiteral("❌ Le serveur répond, mais refuse la clé."), 10000};
        // The snacks are listed in the order of createThenJoin. Without an answer the two flows
        // differ: creating reports the network, joining reports the code.
        const struct {
            const char* name;
            QString databaseUrl;
            QList<Snack> snacks;
        } cases[] = {
            {"refused key", guarded.baseUrl().toString(), {refused, refused}},
            {"no answer",
             hangingUp.baseUrl(),
             {{QStringLiteral("Problème réseau. Vérifiez votre connexion."), 4000},
              {QStringLiteral("❌ Code invalide. Vérifiez le code."), 5000}}},
        };
        for (const auto& c : cases) {
            // A new client for each case, so nothing learnt from the previous server carries over.
            auto& rest = *m_hostedClients.emplace_back(std::make_unique<FirebaseRestService>(
                FirebaseRestSettings{.server = {c.databaseUrl, QStringLiteral("another-key")}}));
            Home home(rest);
            home.createThenJoin(m_clip);
            QCOMPARE(home.snacks, c.snacks);
            QVERIFY2(home.rooms.empty(), c.name);
        }
    }

    // The database's server showed another certificate than the pinned one:
    // nothing was sent, and the message says what to do about it rather than
    // that the network failed.
    void aRefusedCertificateSaysWhatToDo()
    {
        const TestCertificates certificates;
        QVERIFY(certificates.isReady());
        // The server shows this certificate while the client is given the pin of another one, so
        // the two cannot match.
        const TestIdentity& served = certificates.selfSignedForAnotherHost;
        ScriptedHttpServer server(served.certificate, served.key);
        auto& rest = *m_hostedClients.emplace_back(std::make_unique<FirebaseRestService>(FirebaseRestSettings{
            .server = {server.baseUrl(), QStringLiteral("party-key"), certificates.signedForLoopback.pin()}}));
        Home home(rest);
        home.createThenJoin(m_clip);
        const Snack expected{
            HomeRules::refusalMessage(certificateRefused(CertificateRefusal::NotThePinnedOne)).value_or(QString()),
            10000};
        QCOMPARE(home.snacks, (QList<Snack>{expected, expected}));
        QVERIFY2(expected.first.contains(u"Demandez une nouvelle invitation"), qPrintable(expected.first));
        QVERIFY(home.rooms.empty());
        // At least one handshake for each way in, which proves that the join tried again and did
        // not just repeat the first failure.
        QVERIFY(server.handshakeCount() >= 2);
        // The connection was dropped during the handshake, so the key, which travels in requests,
        // was never sent.
        QVERIFY(server.requests().isEmpty());
    }

    // An invite followed from a room's chat: the join tab with its code, or
    // its reason when it is broken, and the server left as it was.
    void anInviteFollowedFromTheChatOpensTheJoinTab()
    {
        Home home(*m_rest);
        const DatabaseServer before = m_rest->server();
        // The path holds no room code, so the invite is refused as a whole: the tab does not move,
        // and the host and key it carries are not adopted.
        home.state->openInvite(QStringLiteral("quorvel://127.0.0.1/../x?key=k"));
        QCOMPARE(home.snacks.size(), 1);
        QCOMPARE(home.snacks.first().first, QStringLiteral("Invitation invalide : le code de salle n'en est pas un."));
        QCOMPARE(home.state->tab(), 0);
        QCOMPARE(m_rest->server(), before);

        // Built from the server already in use, so following it has no reason to change servers.
        // The tab is polled for because it need not change within the call.
        home.state->openInvite(home.container.serverChoiceProvider().invite(QStringLiteral("K7QX2M")));
        QTRY_COMPARE(home.state->tab(), 1);
        QCOMPARE(home.state->code(), QStringLiteral("K7QX2M"));
        QCOMPARE(m_rest->server(), before);
        // Still the single message of the broken invite: the valid one adds none.
        QCOMPARE(home.snacks.size(), 1);
    }

    void aScreenClosedWhileWaitingIsLeftAlone()
    {
        Home home(*m_rest);
        home.state->setName(QStringLiteral("Zoé"));
        home.choose(m_clip);
        const auto creating = startTask(home.state->_createRoom());
        QVERIFY(home.state->isLoading());
        // Called while the create is waiting for the server. The task still runs to its end but
        // must no longer touch the screen.
        home.state->dispose();
        QTRY_VERIFY(creating->done);
        QVERIFY(home.rooms.empty());
        QVERIFY(home.snacks.isEmpty());
        // Stays true because the step that would lower it is skipped once the state is disposed.
        QVERIFY(home.state->isLoading());

        // Destroyed outright while joining a code that does not exist.
        Home other(*m_rest);
        other.state->setName(QStringLiteral("Ana"));
        // Well formed, so the flow goes as far as asking the server, and would normally end with a
        // message.
        other.state->setCode(QStringLiteral("ZZZZZZ"));
        other.choose(m_clip);
        const auto joining = startTask(other.state->_joinRoom());
        // Goes further than dispose: the object itself is gone when the reply arrives, so the
        // coroutine must find that out before using any of its members. The container and picker
        // are still alive.
        other.state.reset();
        QTRY_VERIFY(joining->done);
        QVERIFY(other.snacks.isEmpty());
    }
};

// No view is created, so a QCoreApplication is enough and the test runs without a display.
QTEST_GUILESS_MAIN(TestHomeScreenState)

#include "test_home_screen_state.moc"
