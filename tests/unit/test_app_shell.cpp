/*
 * Checks the small services the rest of the program reports through: the logger's exact text,
 * Result and the exceptions it carries, Completion, and the test that tells a configured database
 * from a template. Most tests walk a table of rows, each a call or an input beside the value it
 * must give, so a new case is usually one more row. The class has no fields, so a test can run
 * alone or in any order. The logger tests read back what was printed through StdoutCapture, and
 * the Completion test delivers or drops posted events by hand, which needs the application object
 * made by the main macro.
 */
#include "config/firebase_config.h"
#include "core/errors/app_exception.h"
#include "core/errors/result.h"
#include "core/utils/app_logger.h"
#include "core/utils/completion.h"
#include "stdout_capture.h"
#include "task_wait.h"

#include <QCoreApplication>
#include <QTest>

#include <functional>
#include <memory>
#include <stdexcept>

using namespace quorvel;
using namespace std::chrono_literals;

namespace {

// Wraps the wait in a task, so that startTask can run it and the test can look at its outcome. The
// Completion is taken by value: the coroutine frame keeps its own copy while suspended, and that
// copy must share its state with the caller's, since the test completes the original and expects
// this wait to end. A failure is rethrown by co_await and leaves the task as its error.
QCoro::Task<> settled(Completion completion)
{
    co_await completion;
}

} // namespace

class TestAppShell : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Compares the whole output of each call, final newline included. The error rows fix the
    // layout of the optional parts: each one given goes on its own line behind an arrow, and one
    // that is absent leaves no empty line, so a stack without a cause follows the title directly.
    void loggerWritesExactLines()
    {
        const struct {
            // Held as a closure so that nothing is printed before the loop has its capture in
            // place.
            std::function<void()> call;
            QString expected;
        } cases[] = {
            {[] { AppLogger::info(QStringLiteral("Salle créée")); }, QStringLiteral("ℹ️  [INFO] Salle créée\n")},
            {[] { AppLogger::warning(QStringLiteral("lent")); }, QStringLiteral("⚠️  [WARN] lent\n")},
            {[] { AppLogger::error(QStringLiteral("GET rooms/x")); }, QStringLiteral("❌ [ERROR] GET rooms/x\n")},
            {[] { AppLogger::error(QStringLiteral("op"), QStringLiteral("boom")); },
             QStringLiteral("❌ [ERROR] op\n   → boom\n")},
            {[] { AppLogger::error(QStringLiteral("op"), std::nullopt, QStringLiteral("#0 main")); },
             QStringLiteral("❌ [ERROR] op\n   → #0 main\n")},
            {[] { AppLogger::error(QStringLiteral("op"), QStringLiteral("boom"), QStringLiteral("#0 main")); },
             QStringLiteral("❌ [ERROR] op\n   → boom\n   → #0 main\n")},
            // A multi-line message is written unchanged: only its first line is prefixed.
            {[] { AppLogger::warning(QStringLiteral("a\nb\n")); }, QStringLiteral("⚠️  [WARN] a\nb\n\n")},
            // Terminal controls and bidi overrides in any value are shown, never obeyed.
            {[] { AppLogger::info(QString::fromUtf8("Bob \x1b]0;PWNED\x07\x1b[31mX")); },
             QStringLiteral("ℹ️  [INFO] Bob \\x1B]0;PWNED\\x07\\x1B[31mX\n")},
            {[] { AppLogger::warning(QString::fromUtf8("a\rb\tc\x7f\u009b")); },
             QStringLiteral("⚠️  [WARN] a\\x0Db\\x09c\\x7F\\x9B\n")},
            {[] {
                 AppLogger::error(QString::fromUtf8("\u202Egpj.exe"), QString::fromUtf8("x\u2066y\u200F"),
                                  QString::fromUtf8("#0 \x1b[2J"));
             },
             QStringLiteral("❌ [ERROR] \\u202Egpj.exe\n   → x\\u2066y\\u200F\n   → #0 \\x1B[2J\n")},
            {[] { AppLogger::playerLine(QString::fromUtf8("AV: \x1b[K00:00:01")); },
             QStringLiteral("AV: \\x1B[K00:00:01\n")},
        };
        for (const auto& c : cases) {
            // One capture per row, so that the text compared holds this row's output and none of
            // the earlier ones.
            StdoutCapture capture;
            c.call();
            QCOMPARE(capture.text(), c.expected);
        }
    }

    // Spells the prefixes by code point, because the selector U+FE0F can't be seen in an editor:
    // the literals of the table above could lose it and still look the same.
    void loggerPrefixesUseTheEmojiSelector()
    {
        StdoutCapture capture;
        AppLogger::info(QStringLiteral("x"));
        AppLogger::warning(QStringLiteral("y"));
        const QString text = capture.text();
        QCOMPARE(text, QString::fromUtf8("\u2139\uFE0F  [INFO] x\n\u26A0\uFE0F  [WARN] y\n"));
    }

    void resultWhenCallsExactlyOneBranch()
    {
        int seen = 0;
        Result<int> success = Success<int>{42};
        // QFAIL only returns from the lambda it stands in, but the test is marked as failed all
        // the same, so a wrong branch can't go unnoticed.
        success.when([&](int value) { seen = value; }, [&](const std::exception_ptr&) { QFAIL("failure branch"); });
        QCOMPARE(seen, 42);
        QCOMPARE(success.data(), 42);

        QString text;
        // PlainException lies outside the AppException family: its text gets the "Exception: "
        // prefix, and the cast to AppException further down must give null.
        Result<int> failure = Failure::of(PlainException(QStringLiteral("Envoi impossible")));
        failure.when([&](int) { QFAIL("success branch"); },
                     [&](const std::exception_ptr& e) { text = exceptionText(e); });
        QCOMPARE(text, QStringLiteral("Exception: Envoi impossible"));
        QVERIFY(failure.isFailure());
        QVERIFY(exceptionAs<AppException>(failure.exception()) == nullptr);
        // Reading the data of a failure throws instead of returning some default int, so callers
        // have to check first or go through when().
        QVERIFY_THROWS_EXCEPTION(std::logic_error, failure.data());

        bool called = false;
        Result<void> done = Success<void>{};
        done.when([&] { called = true; }, [](const std::exception_ptr&) {});
        QVERIFY(called);
    }

    // A Completion resumes its waiters from the event loop, never inside
    // complete() or fail(); and, when the loop does not turn again, as the
    // application drops its pending events, rather than leave them suspended.
    void completionResumesItsWaitersLaterButAlways()
    {
        // The four rows cross both outcomes with both ways the posted resumption can end:
        // delivered by the loop, or discarded.
        const struct {
            bool fails;
            bool loopTurns;
        } cases[] = {{false, true}, {true, true}, {false, false}, {true, false}};
        for (const auto& c : cases) {
            Completion completion;
            const auto waiter = startTask(settled(completion));
            if (c.fails)
                completion.fail(std::make_exception_ptr(std::runtime_error("player released")));
            else
                completion.complete();
            // The outcome is already set here, yet the waiter must still be suspended: complete()
            // and fail() may only post its resumption.
            QVERIFY(!waiter->done);
            // The resumption is a queued call on the application object, hence the MetaCall
            // filter. Removing posted events destroys them undelivered, so in the second branch
            // the waiter can only be resumed by the destruction of its event.
            if (c.loopTurns)
                QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
            else
                QCoreApplication::removePostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
            QVERIFY(waiter->done);
            QCOMPARE(bool(waiter->error), c.fails);
        }
    }

    // The stored exception must be found as its base and as its own type, but not as a sibling.
    // Storing it as a plain AppException would slice it and fail the RoomFullException check.
    void failureKeepsTheKindOfItsException()
    {
        Result<QString> failure = Failure::of(RoomFullException());
        const auto* app = exceptionAs<AppException>(failure.exception());
        QVERIFY(app != nullptr);
        QCOMPARE(app->kind(), AppException::Kind::RoomFull);
        QVERIFY(exceptionAs<RoomFullException>(failure.exception()) != nullptr);
        QVERIFY(exceptionAs<RoomNotFoundException>(failure.exception()) == nullptr);
        QCOMPARE(exceptionText(failure.exception()), QStringLiteral("La salle est pleine (max 10 participants)."));
    }

    // Details are either given or absent, never an empty text for "none". Durations are cut to
    // whole seconds, not rounded: 125,900,000 µs reads 125s and 900,000 µs reads 0s. Hashes are
    // quoted in the case they came in.
    void exceptionKindsCarryTheirMessagesAndDetails()
    {
        const struct {
            std::shared_ptr<AppException> exception;
            AppException::Kind kind;
            QString message;
            std::optional<QString> details;
        } cases[] = {
            {std::make_shared<NetworkException>(QStringLiteral("Écriture salle échouée")), AppException::Kind::Network,
             QStringLiteral("Problème réseau. Vérifiez votre connexion."), QStringLiteral("Écriture salle échouée")},
            {std::make_shared<NetworkException>(), AppException::Kind::Network,
             QStringLiteral("Problème réseau. Vérifiez votre connexion."), std::nullopt},
            {std::make_shared<RoomNotFoundException>(), AppException::Kind::RoomNotFound,
             QStringLiteral("Salle introuvable. Vérifiez le code."), std::nullopt},
            {std::make_shared<RoomFullException>(), AppException::Kind::RoomFull,
             QStringLiteral("La salle est pleine (max 10 participants)."), std::nullopt},
            {std::make_shared<VideoMismatchException>(QStringLiteral("abcd"), QStringLiteral("ABCD")),
             AppException::Kind::VideoMismatch, QStringLiteral("La vidéo ne correspond pas à celle de la salle."),
             QStringLiteral("Hash attendu: abcd, obtenu: ABCD")},
            {std::make_shared<VideoDurationMismatchException>(125'900'000us, 121'200'000us),
             AppException::Kind::VideoDurationMismatch, QStringLiteral("La durée de la vidéo ne correspond pas."),
             QStringLiteral("Attendu: 125s, obtenu: 121s")},
            {std::make_shared<VideoDurationMismatchException>(900'000us, 0us),
             AppException::Kind::VideoDurationMismatch, QStringLiteral("La durée de la vidéo ne correspond pas."),
             QStringLiteral("Attendu: 0s, obtenu: 0s")},
            {std::make_shared<FileHashException>(), AppException::Kind::FileHash,
             QStringLiteral("Impossible de calculer l'empreinte du fichier."), std::nullopt},
            {std::make_shared<RoomLockedException>(), AppException::Kind::RoomLocked,
             QStringLiteral("La salle est verrouillée par l'hôte."), std::nullopt},
            {std::make_shared<RemovedFromRoomException>(), AppException::Kind::RemovedFromRoom,
             QStringLiteral("L'hôte vous a retiré de cette salle."), std::nullopt},
        };
        for (const auto& c : cases) {
            QCOMPARE(c.exception->kind(), c.kind);
            QCOMPARE(c.exception->message(), c.message);
            QCOMPARE(c.exception->details(), c.details);
            // The text form is the message alone.
            QCOMPARE(QString::fromUtf8(c.exception->what()), c.message);
        }
    }

    // The placeholder word is looked for differently in the two values. In the URL it counts in
    // the host as well as in the path; in the key "AIzaVOTRE" still passes, so merely containing
    // the word is not enough there.
    void isConfiguredTable()
    {
        const struct {
            std::string_view key;
            std::string_view url;
            bool expected;
        } cases[] = {
            {"AIzaReal", "https://demo-default-rtdb.firebaseio.com", true},
            {"AIzaReal", "https://demo-default-rtdb.europe-west1.firebasedatabase.app", true},
            {"VOTRE_API_KEY", "https://demo-default-rtdb.firebaseio.com", false},
            {"AIzaVOTRE", "https://demo-default-rtdb.firebaseio.com", true},
            {"AIzaReal", "http://127.0.0.1:8914", false},
            {"AIzaReal", "https://demo.firebaseio.com/VOTRE", false},
            {"AIzaReal", "https://VOTRE-PROJET.firebaseio.com", false},
            // Case-sensitive: a lower-case placeholder is not recognised.
            {"votre_cle", "https://demo.firebaseio.com", true},
            {"", "https://demo.firebaseio.com", true},
        };
        for (const auto& c : cases)
            QCOMPARE(FirebaseConfig::isConfigured(c.key, c.url), c.expected);
    }
};

// The moc include has to stay after the class: Q_OBJECT in a .cpp file needs its generated code
// compiled in the same file.
QTEST_GUILESS_MAIN(TestAppShell)
#include "test_app_shell.moc"
