#include "config/saved_server.h"
#include "core/constants/app_theme.h"
#include "core/database/firebase_rest_service.h"
#include "presentation/providers/server_choice_notifier.h"
#include "presentation/screens/home/server_dialog_state.h"
#include "scripted_http_server.h"

#include <QMetaEnum>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace quorvel;

namespace {

const QString pin(64, u'a');

// A database that reads only with `key` as `auth` (none: it reads for anyone).
ScriptedHttpServer::Responder database(const QByteArray& key)
{
    return [key](QTcpSocket& socket, const RecordedRequest& request) {
        const bool allowed = key.isEmpty() || request.target.endsWith(QByteArray(QByteArray("auth=") + key));
        (allowed ? ScriptedHttpServer::json(200, "null")
                 : ScriptedHttpServer::json(401, R"({"error":"denied"})"))(socket, request);
    };
}

} // namespace

// The server as the screens show it, invite it and change it, and the server
// dialog's rules: what its fields mean, what a test says, what is kept.
class TestServerChoice : public QObject {
    Q_OBJECT

    QTemporaryDir m_configHome;

    struct Dialog {
        explicit Dialog(const QString& url, const QString& key = QStringLiteral("current-key"))
            : rest({.server = {url, key}}), choice(rest)
        {
            state.setServer(&choice);
            state.reset();
        }

        FirebaseRestService rest;
        ServerChoiceNotifier choice;
        ServerDialogState state;
    };

    // Tests the fields and waits for the answer.
    static bool tested(ServerDialogState& state)
    {
        state.test();
        if (state.status() != ServerDialogState::Status::Testing)
            return false;
        return QTest::qWaitFor([&state] { return state.status() == ServerDialogState::Status::Tested; }, 10000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_configHome.isValid());
        qputenv("XDG_CONFIG_HOME", m_configHome.path().toUtf8());
        QCoreApplication::setOrganizationName(QStringLiteral("Quorvel"));
        QCoreApplication::setApplicationName(QStringLiteral("Quorvel"));
    }

    void init() { QSettings().clear(); }

    // An invite reaches the server it was copied on, at its port, with its
    // key and pin, but never with the build's unfilled key.
    void anInviteLeadsBackToItsServer()
    {
        const struct {
            QString url;
            QString key;
            QString pin;
            QString invite;
            bool signIn = false;
        } cases[] = {
            {QStringLiteral("http://127.0.0.1:8914"),
             QStringLiteral("VOTRE_API_KEY"),
             {},
             QStringLiteral("quorvel://127.0.0.1:8914/XE3U2X")},
            {QStringLiteral("http://127.0.0.1:8914"), {}, {}, QStringLiteral("quorvel://127.0.0.1:8914/XE3U2X")},
            {QStringLiteral("http://192.168.1.20:9000"),
             QStringLiteral("k"),
             {},
             QStringLiteral("quorvel://192.168.1.20:9000/XE3U2X?key=k")},
            {QStringLiteral("http://party.example.org"),
             QStringLiteral("k"),
             {},
             QStringLiteral("quorvel://party.example.org:80/XE3U2X?key=k")},
            {QStringLiteral("https://db.example.org"), QStringLiteral("k"), pin,
             u"quorvel://db.example.org/XE3U2X?key=k&tls=sha256:" % pin},
            {QStringLiteral("https://p-default-rtdb.firebaseio.com"),
             QStringLiteral("AIza"),
             {},
             QStringLiteral("quorvel://p-default-rtdb.firebaseio.com/XE3U2X?key=AIza")},
            // A server that signs players in stays one in the invite.
            {QStringLiteral("https://10.0.0.2:8914"), QStringLiteral("k"), pin,
             u"quorvel://10.0.0.2:8914/XE3U2X?key=k&tls=sha256:" % pin % u"&signin=anonymous", true},
        };
        for (const auto& c : cases) {
            FirebaseRestService rest({.server = {c.url, c.key, c.pin, c.signIn}});
            const QString invite = ServerChoiceNotifier(rest).invite(QStringLiteral("xe3u2x"));
            QCOMPARE(invite, c.invite);

            // Pasted in another window, it sends that window to this server.
            FirebaseRestService elsewhere({.server = {QStringLiteral("http://127.0.0.1:9")}});
            ServerChoiceNotifier other(elsewhere);
            QVERIFY(std::holds_alternative<invite::Invite>(other.useInvite(invite)));
            QCOMPARE(elsewhere.server().databaseUrl, c.url);
            QCOMPARE(elsewhere.server().certificatePin, c.pin);
            QCOMPARE(elsewhere.server().signIn, c.signIn);
            QCOMPARE(elsewhere.usesIdToken(), c.signIn || c.url.endsWith(u"firebaseio.com"));
        }
    }

    // "Serveur local" is the bundled server on this machine, on its own port.
    void onlyTheBundledServerIsTheLocalOne()
    {
        const struct {
            QString url;
            QString label;
        } cases[] = {
            {QStringLiteral("http://127.0.0.1:8914"), QStringLiteral("Serveur local")},
            {QStringLiteral("http://localhost:8914"), QStringLiteral("Serveur local")},
            {QStringLiteral("http://[::1]:8914"), QStringLiteral("Serveur local")},
            {QStringLiteral("http://127.0.0.1:9"), QStringLiteral("127.0.0.1:9")},
            {QStringLiteral("http://localhost:9000"), QStringLiteral("localhost:9000")},
            {QStringLiteral("http://192.168.1.20:8914"), QStringLiteral("192.168.1.20:8914")},
            {QStringLiteral("https://db.example.org"), QStringLiteral("db.example.org")},
        };
        for (const auto& c : cases) {
            Dialog dialog(c.url);
            QCOMPARE(dialog.choice.label(), c.label);
            QCOMPARE(dialog.state.currentServer(), u"Actuel : " % c.label);
        }
    }

    // What "Tester" says, in which colour: the key is "acceptée" only where
    // the database refuses a read without it.
    void aTestSaysWhatTheServerAnswered()
    {
        ScriptedHttpServer keyed;
        keyed.routeOthers(database("right"));
        ScriptedHttpServer open;
        open.routeOthers(database({}));
        const QColor green = QColor::fromRgba(palette::green);
        const QColor red = QColor::fromRgba(palette::red);

        const struct {
            const char* name;
            QString url;
            QString key;
            DatabaseProbeResult result;
            QString text;
            QColor color;
        } cases[] = {
            {"the right key", keyed.baseUrl(), QStringLiteral("right"), DatabaseProbeResult::Reachable,
             QStringLiteral("Base de données joignable : la clé est acceptée."), green},
            {"a wrong key", keyed.baseUrl(), QStringLiteral("wrong"), DatabaseProbeResult::KeyRefused,
             QStringLiteral("Le serveur répond, mais refuse la clé."), red},
            {"no key on an open server",
             open.baseUrl(),
             {},
             DatabaseProbeResult::Open,
             QStringLiteral("Base de données joignable : elle ne demande pas de clé."),
             green},
            {"a key on an open server", open.baseUrl(), QStringLiteral("any"), DatabaseProbeResult::Open,
             QStringLiteral("Base de données joignable : elle ne demande pas de clé."), green},
            {"nobody there", QStringLiteral("http://127.0.0.1:9"), QStringLiteral("k"),
             DatabaseProbeResult::Unreachable, QStringLiteral("Serveur injoignable : vérifiez l'adresse et le réseau."),
             red},
        };
        for (const auto& c : cases) {
            Dialog dialog(QStringLiteral("http://127.0.0.1:8914"));
            dialog.state.setUrl(c.url);
            dialog.state.setKey(c.key);
            QVERIFY2(tested(dialog.state), c.name);
            QCOMPARE(dialog.state.probeResult(), c.result);
            QCOMPARE(dialog.state.statusText(), c.text);
            QCOMPARE(dialog.state.statusColor(), c.color);
            // QML reads the result by name.
            const QVariant result = dialog.state.property("probeResult");
            QCOMPARE(result.metaType(), QMetaType::fromType<DatabaseProbeResult>());
            QCOMPARE(QMetaEnum::fromType<DatabaseProbeResult>().valueToKey(result.toInt()),
                     QMetaEnum::fromType<DatabaseProbeResult>().valueToKey(int(c.result)));
        }
    }

    // With no key typed, the current server is tested with its own key: the
    // build's unfilled one on the bundled server, which asks for none.
    void theCurrentServerIsTestedWithItsOwnKey()
    {
        ScriptedHttpServer keyed;
        keyed.routeOthers(database("current-key"));
        Dialog onKeyed(keyed.baseUrl());
        QVERIFY(tested(onKeyed.state));
        QCOMPARE(onKeyed.state.probeResult(), DatabaseProbeResult::Reachable);

        ScriptedHttpServer open;
        open.routeOthers(database({}));
        Dialog onOpen(open.baseUrl(), QStringLiteral("VOTRE_API_KEY"));
        QVERIFY(tested(onOpen.state));
        QCOMPARE(onOpen.state.probeResult(), DatabaseProbeResult::Open);
    }

    // A key the test saw refused is kept only when "Enregistrer" is pressed
    // again to confirm it; another key is kept at once.
    void aRefusedKeyIsKeptOnlyOnceConfirmed()
    {
        ScriptedHttpServer keyed;
        keyed.routeOthers(database("right"));
        const QString current = QStringLiteral("http://127.0.0.1:8914");
        Dialog dialog(current);
        dialog.state.setUrl(keyed.baseUrl());
        dialog.state.setKey(QStringLiteral("wrong"));
        QVERIFY(tested(dialog.state));
        QCOMPARE(dialog.state.probeResult(), DatabaseProbeResult::KeyRefused);
        QCOMPARE(dialog.state.saveText(), QStringLiteral("Enregistrer"));

        QVERIFY(!dialog.state.save());
        QCOMPARE(dialog.state.status(), ServerDialogState::Status::ConfirmingRefusedKey);
        QCOMPARE(dialog.state.statusText(),
                 QStringLiteral("Le serveur a refusé cette clé au test. Enregistrer quand même ?"));
        QCOMPARE(dialog.state.saveText(), QStringLiteral("Enregistrer quand même"));
        QCOMPARE(dialog.rest.server().databaseUrl, current);
        QVERIFY(!savedServer::load());

        // Typing again asks again for the key the test refused.
        dialog.state.setKey(QStringLiteral("wrong!"));
        dialog.state.setKey(QStringLiteral("wrong"));
        QCOMPARE(dialog.state.saveText(), QStringLiteral("Enregistrer"));
        QVERIFY(!dialog.state.save());
        QVERIFY(dialog.state.save());
        QCOMPARE(dialog.rest.server(), (DatabaseServer{keyed.baseUrl(), QStringLiteral("wrong")}));
        QVERIFY(savedServer::load() == (DatabaseServer{keyed.baseUrl(), QStringLiteral("wrong")}));

        // A key the test did not refuse needs no confirmation.
        dialog.state.reset();
        dialog.state.setKey(QStringLiteral("right"));
        QVERIFY(dialog.state.save());
        QCOMPARE(dialog.rest.server().apiKey, QStringLiteral("right"));
    }

    // Editing during a test drops it: what it finds is no longer about the
    // fields. A test of the new fields says what it found for them.
    void editingDuringATestDropsIt()
    {
        ScriptedHttpServer slow;
        slow.routeOthers(ScriptedHttpServer::silent());
        ScriptedHttpServer open;
        open.routeOthers(database({}));
        Dialog dialog(QStringLiteral("http://127.0.0.1:8914"));
        dialog.state.setUrl(slow.baseUrl());
        dialog.state.test();
        QCOMPARE(dialog.state.statusText(), QStringLiteral("Test en cours…"));
        QCOMPARE(dialog.state.statusColor(), QColor::fromRgba(palette::grey));
        QTRY_COMPARE(slow.requestCount(), 1);

        dialog.state.setUrl(open.baseUrl());
        QCOMPARE(dialog.state.status(), ServerDialogState::Status::Editing);
        QCOMPARE(dialog.state.statusText(), QString());
        QVERIFY(tested(dialog.state));
        QCOMPARE(dialog.state.probeResult(), DatabaseProbeResult::Open);
    }

    // A pasted invite fills the address and the key; its pin goes with its
    // server alone; a broken one changes nothing and says why. Detected as
    // the join tab's code field detects it.
    void aPastedInviteFillsTheFields()
    {
        Dialog dialog(QStringLiteral("http://127.0.0.1:8914"));
        const QVariantMap before{{QStringLiteral("text"), QString()},
                                 {QStringLiteral("selectionStart"), 0},
                                 {QStringLiteral("selectionEnd"), 0}};
        const auto pasted = [&](const QString& text) {
            QVariantMap edit = before;
            edit[QStringLiteral("text")] = text;
            return dialog.state.takeInvite(before, edit);
        };

        QCOMPARE(pasted(QStringLiteral("http://10.0.0.2:8914")).value(QStringLiteral("text")).toString(),
                 QStringLiteral("http://10.0.0.2:8914"));

        QCOMPARE(pasted(QStringLiteral("quorvel://127.0.0.1/../x?key=k")), before);
        QCOMPARE(dialog.state.urlError(), QStringLiteral("Invitation invalide : le code de salle n'en est pas un."));

        const QString url = QStringLiteral("https://10.0.0.2:9000");
        const QVariantMap taken = pasted(u"Rejoins-moi : QUORVEL://10.0.0.2:9000?key=party&tls=sha256:" % pin);
        QCOMPARE(taken.value(QStringLiteral("text")).toString(), url);
        QCOMPARE(taken.value(QStringLiteral("selectionStart")).toInt(), url.size());
        QCOMPARE(dialog.state.urlError(), QString());
        QCOMPARE(dialog.state.key(), QStringLiteral("party"));
        dialog.state.setUrl(url);
        QCOMPARE(dialog.state.trustText(), QStringLiteral("Connexion chiffrée : certificat de l'invitation"));

        // Another server: the invite's pin is not its own.
        dialog.state.setUrl(QStringLiteral("https://10.0.0.3:9000"));
        QCOMPARE(dialog.state.trustText(), QStringLiteral("Connexion chiffrée : certificat reconnu par le système"));
        dialog.state.setUrl(QStringLiteral("http://10.0.0.3:9000"));
        QCOMPARE(dialog.state.trustText(), QStringLiteral("Connexion non chiffrée (http)"));
        dialog.state.setUrl(QStringLiteral("ftp://10.0.0.3"));
        QCOMPARE(dialog.state.trustText(), QString());
        QVERIFY(!dialog.state.save());
        QCOMPARE(dialog.state.urlError(), QStringLiteral("Adresse invalide : http://hôte:port ou https://hôte."));

        // Kept with its server, the pin is the current server's from then on.
        dialog.state.setUrl(url);
        QVERIFY(dialog.state.save());
        QCOMPARE(dialog.rest.server(), (DatabaseServer{url, QStringLiteral("party"), pin}));
        dialog.state.reset();
        QCOMPARE(dialog.state.url(), url);
        QCOMPARE(dialog.state.trustText(), QStringLiteral("Connexion chiffrée : certificat de l'invitation"));

        // An invite that says to sign in is kept so, with its server only.
        const QString signingIn = QStringLiteral("http://10.0.0.4:8914");
        pasted(QStringLiteral("quorvel://10.0.0.4:8914?key=party&signin=anonymous"));
        dialog.state.setUrl(QStringLiteral("http://10.0.0.5:8914"));
        QVERIFY(dialog.state.save());
        QVERIFY(!dialog.rest.server().signIn);
        dialog.state.setUrl(signingIn);
        QVERIFY(dialog.state.save());
        QCOMPARE(dialog.rest.server(), (DatabaseServer{signingIn, QStringLiteral("party"), {}, true}));
        QVERIFY(dialog.rest.usesIdToken());
        QVERIFY(savedServer::load() == dialog.rest.server());
    }

    // An empty key field keeps the current key, when there is one.
    void theKeyHintSaysWhatAnEmptyFieldMeans()
    {
        QCOMPARE(Dialog(QStringLiteral("http://10.0.0.2:8914"), QStringLiteral("k")).state.keyHint(),
                 QStringLiteral("Inchangée si vide"));
        QCOMPARE(Dialog(QStringLiteral("http://10.0.0.2:8914"), QString()).state.keyHint(), QStringLiteral("Aucune"));
    }
};

QTEST_GUILESS_MAIN(TestServerChoice)
#include "test_server_choice.moc"
