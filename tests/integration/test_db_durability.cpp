// quorvel-db keeps every acknowledged write across SIGKILL and restarts,
// and stops cleanly on SIGTERM.
#include "db_server.h"
#include "raw_http.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <map>
#include <memory>

using Json = nlohmann::json;

namespace {

// The permission bits of a file, or -1 when it does not exist.
int modeOf(const QString& path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

} // namespace

class TestDbDurability : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Several clients write back to back; the server is killed as the
    // 300th acknowledgement arrives, with other writes in flight. After a
    // restart every acknowledged write is there.
    void acknowledgedWritesSurviveKill()
    {
        DbServer server;
        QVERIFY(server.start());
        const QString base = server.baseUrl().toString();

        QNetworkAccessManager network;
        // Filled only by replies with status 200. A location is used once, since i grows with each
        // write of a client, so the size of the map is the number of acknowledged writes.
        std::map<QString, Json> acknowledged; // location -> value
        int inFlight = 0;
        bool killed = false;
        // A std::function, so that the finished handler can call it again by reference. One call
        // sends one request and its handler sends the next, which keeps one request in flight per
        // client.
        std::function<void(int, int)> writeNext = [&](int client, int i) {
            // Alternate plain writes and multi-path patches.
            const bool patch = i % 2 == 1;
            const QString location = QStringLiteral("log/c%1/w%2").arg(client).arg(i);
            // Sizeable values make commits take a while, so a server that
            // acknowledged before committing would be caught with a backlog.
            const Json value = {{"i", i}, {"list", {client, i}}, {"pad", std::string(8 * 1024, 'p')}};
            const std::string key = location.toStdString();
            // The patch goes to the root with whole paths as keys: client 2 with i = 1 sends
            // "log/c2/w1/i", "log/c2/w1/list" and "log/c2/w1/pad". Together they build the same
            // object a PUT of the value would, so both kinds are compared alike later, and a patch
            // kept only in part shows up as a difference.
            const Json body =
                patch ? Json{{key + "/i", i}, {key + "/list", value["list"]}, {key + "/pad", value["pad"]}} : value;
            QNetworkRequest request(QUrl(
                base + (patch ? QStringLiteral("/.json") : QStringLiteral("/") + location + QStringLiteral(".json"))));
            request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
            const QByteArray payload = QByteArray::fromStdString(body.dump());
            QNetworkReply* reply =
                patch ? network.sendCustomRequest(request, "PATCH", payload) : network.put(request, payload);
            ++inFlight;
            // The call that sent the request has returned by the time this runs, so its own
            // variables are captured by copy; the rest are locals of the test and stay by
            // reference.
            QObject::connect(reply, &QNetworkReply::finished, reply, [&, reply, client, i, location, value] {
                reply->deleteLater();
                --inFlight;
                // A request cut off by the kill has no status, which reads as 0 and is not
                // counted. A 200 that is handled after the kill is still recorded and must be kept
                // too.
                if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200) {
                    acknowledged[location] = value;
                    if (acknowledged.size() == 300 && !killed) {
                        killed = true;
                        server.kill();
                    }
                }
                if (!killed)
                    writeNext(client, i + 1);
            });
        };
        for (int client = 0; client < 6; ++client)
            writeNext(client, 0);
        // Waiting runs the event loop that delivers the replies. With nothing in flight, the map
        // is final and no handler can start another write.
        QTRY_VERIFY_WITH_TIMEOUT(killed && inFlight == 0, 30000);

        QVERIFY(server.start());
        const Json log = rawhttp::get(server.port(), "/log.json").json();
        QVERIFY(log.is_object());
        // Only acknowledged writes are looked up. One that was in flight at the kill may be stored
        // or not, and either is accepted.
        for (const auto& [location, value] : acknowledged) {
            const auto parts = location.split(QLatin1Char('/'));
            const Json* stored = &log;
            // Starts at 1 because the reply already is the content of "log": for "log/c2/w1" the
            // steps are c2, then w1. A missing child ends the walk with a null pointer, which
            // fails the check below.
            for (int k = 1; k < parts.size() && stored; ++k) {
                const auto child = stored->find(parts[k].toStdString());
                stored = child == stored->end() ? nullptr : &*child;
            }
            QVERIFY2(stored && *stored == value, qPrintable(location));
        }
    }

    // Replacing leaves by objects and back, pruning and arrays all read the
    // same after a restart, whether the server was killed or stopped.
    void restartKeepsEveryShape_data()
    {
        QTest::addColumn<bool>("kill");
        QTest::newRow("SIGKILL") << true;
        QTest::newRow("SIGTERM") << false;
    }

    void restartKeepsEveryShape()
    {
        QFETCH(bool, kill);
        DbServer server;
        QVERIFY(server.start());
        const quint16 port = server.port();
        // The order matters, as later writes reshape earlier ones. The root 42 gives way to an
        // object, c turns from 1 into an object and e from an object into 1.5. The patch empties
        // the middle of d, and deleting l leaves j and i empty, so they vanish, as gone does. The
        // number under "z z" is one beyond 2^53 in size, which a double cannot hold.
        const struct {
            QByteArray method;
            QByteArray target;
            QByteArray body;
        } writes[] = {
            {"PUT", "/.json", "42"},
            {"PUT", "/a/b.json", R"({"c":1,"d":[1,2,3],"e":{"f":"g"}})"},
            {"PUT", "/a/b/c/x.json", "true"},
            {"PUT", "/a/b/e.json", "1.5"},
            {"PATCH", "/a.json", R"({"b/d/1":null,"h":"é 🎬","i/j":{"k":null,"l":"m"}})"},
            {"DELETE", "/a/i/j/l.json", {}},
            {"PUT", "/z%20z.json", R"({"y":-9007199254740993})"},
            {"PUT", "/gone.json", R"({"x":{"y":1}})"},
            {"DELETE", "/gone/x/y.json", {}},
        };
        for (const auto& write : writes)
            QCOMPARE(rawhttp::send(port, write.method, write.target, write.body).status, 200);
        const Json before = rawhttp::get(port, "/.json").json();
        QCOMPARE(rawhttp::dump(before),
                 rawhttp::dump(Json::parse(R"({"a":{"b":{"c":{"x":true},"d":[1,null,3],"e":1.5},"h":"é 🎬"},
                                         "z z":{"y":-9007199254740993}})")));

        // Reading the first event makes sure the stream is established before the server ends.
        rawhttp::Stream stream(port, "/a.json");
        QVERIFY(stream.next());
        if (kill) {
            server.kill();
        } else {
            QCOMPARE(server.stop(), 0);
            // Streams are closed, not left hanging.
            QVERIFY(stream.waitClosed());
        }
        QVERIFY(server.start());
        // The reads after the restart reuse the port taken from the first start.
        QCOMPARE(server.port(), port);
        QCOMPARE(rawhttp::dump(rawhttp::get(port, "/.json").json()), rawhttp::dump(before));
    }

    // The data holds every room, chat and code: the folders made for it and
    // its files are its owner's alone, also files an older version left
    // readable by all.
    void dataIsReadableByItsOwnerAlone()
    {
        QTemporaryDir parent;
        const QString file = parent.filePath(QStringLiteral("made/for/db.sqlite3"));
        DbServer server({QStringLiteral("--data"), file});
        for (int round = 0; round < 2; ++round) {
            QVERIFY(server.start());
            QCOMPARE(rawhttp::send(server.port(), "PUT", "/x.json", QByteArray::number(round)).status, 200);
            QCOMPARE(modeOf(parent.filePath(QStringLiteral("made"))), 0700);
            QCOMPARE(modeOf(parent.filePath(QStringLiteral("made/for"))), 0700);
            QCOMPARE(modeOf(file), 0600);
            // The log is there while the server runs; the index file only
            // when SQLite shares the database.
            QCOMPARE(modeOf(file + QStringLiteral("-wal")), 0600);
            QVERIFY(QList<int>({-1, 0600}).contains(modeOf(file + QStringLiteral("-shm"))));
            QCOMPARE(server.stop(), 0);
            QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0644), 0);
        }
    }

    void commandLine()
    {
        const struct {
            QStringList arguments;
            int exitCode;
            const char* output;
        } cases[] = {
            {{QStringLiteral("--help")}, 0, "--access-key-file"},
            {{QStringLiteral("--port")}, 2, "--help"},
            {{QStringLiteral("--port"), QStringLiteral("70000")}, 2, "--port"},
            {{QStringLiteral("--keepalive"), QStringLiteral("0")}, 2, "--keepalive"},
            {{QStringLiteral("--max-streams"), QStringLiteral("many")}, 2, "--max-streams"},
            {{QStringLiteral("--max-room-messages"), QStringLiteral("0")}, 2, "--max-room-messages"},
            {{QStringLiteral("--key"), QStringLiteral("secret")}, 2, "--key"},
            {{QStringLiteral("--access-key-file"), QStringLiteral("/nonexistent/key")}, 2, "/nonexistent/key"},
            {{QStringLiteral("--listen"), QStringLiteral("not-an-address")}, 1, "cannot start"},
        };
        QTemporaryDir data;
        for (const auto& c : cases) {
            QProcess process;
            process.start(QStringLiteral(QUORVEL_DB_BINARY),
                          c.arguments + QStringList{QStringLiteral("--data"), data.filePath(QStringLiteral("db"))});
            QVERIFY(process.waitForFinished(10000));
            const QByteArray output = process.readAllStandardOutput() + process.readAllStandardError();
            QVERIFY2(process.exitCode() == c.exitCode, output.constData());
            QVERIFY2(output.contains(c.output), output.constData());
        }
    }
};

QTEST_GUILESS_MAIN(TestDbDurability)
#include "test_db_durability.moc"
