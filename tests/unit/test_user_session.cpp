/*
 * Checks that a session service and the notifier placed over it stay in step. Signing in, updating
 * the room and leaving go through the notifier, which must signal each change and afterwards hold
 * the same session as the service. The second test is one continuous story: its signal counts add
 * up from step to step, so a step added in the middle shifts the later ones.
 */
#include "data/services/user_session_notifier.h"
#include "data/services/user_session_service.h"
#include "stdout_capture.h"

#include <QCoroTask>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

using namespace quorvel;

class TestUserSession : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void createSessionTrimsTheNameAndLogsIt()
    {
        UserSessionService service;
        // Capturing starts before the call, so the log line printed during creation is included.
        StdoutCapture capture;
        const UserSessionModel session = QCoro::waitFor(service.createSession(QStringLiteral("  Zoé \t")));
        QCOMPARE(session.name, QStringLiteral("Zoé"));
        QVERIFY(!session.currentRoomId);
        QVERIFY(!session.isHost);
        const QUuid id(session.id);
        // Text that is no UUID parses to a null one and fails here; the round trip below then
        // proves the id is stored without braces.
        QCOMPARE(id.version(), QUuid::Random);
        QCOMPARE(id.toString(QUuid::WithoutBraces), session.id);
        QCOMPARE(capture.text(), u"ℹ️  [INFO] Session créée: Zoé (" % session.id % u")\n");
        QCOMPARE(service.currentSession(), std::optional(session));
    }

    void notifierFollowsTheSessionLifecycle()
    {
        UserSessionService service;
        UserSessionNotifier notifier(service);
        QSignalSpy changes(&notifier, &UserSessionNotifier::changed);

        // Without a session nothing happens.
        notifier.updateRoomInfo(true, QStringLiteral("room"));
        notifier.leaveRoom();
        QCOMPARE(changes.count(), 0);
        QVERIFY(!notifier.state());

        QCoro::waitFor(notifier.signIn(QStringLiteral(" Zoé ")));
        const QString firstId = notifier.state()->id;
        QCOMPARE(changes.count(), 1);

        notifier.updateRoomInfo(true, QStringLiteral("room"));
        QCOMPARE(notifier.state()->currentRoomId, std::optional(QStringLiteral("room")));
        QVERIFY(notifier.state()->isHost);
        QCOMPARE(service.currentSession(), notifier.state());

        notifier.leaveRoom();
        // Leaving clears the room and the host flag but keeps the id and name: the user stays
        // signed in.
        QCOMPARE(*notifier.state(), (UserSessionModel{.id = firstId, .name = QStringLiteral("Zoé")}));
        QCOMPARE(service.currentSession(), notifier.state());
        // One signal each for signing in, the room update and leaving.
        QCOMPARE(changes.count(), 3);

        // The same name still gives a new session with a new id.
        QCoro::waitFor(notifier.signIn(QStringLiteral("Zoé")));
        QVERIFY(notifier.state()->id != firstId);
        QCOMPARE(changes.count(), 4);
    }
};

// A core application supplies the event loop without needing a display.
QTEST_GUILESS_MAIN(TestUserSession)
#include "test_user_session.moc"
