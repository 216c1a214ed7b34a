// quorvel-db's limits on peers: it listens on loopback unless told otherwise;
// a stream reader that never reads is disconnected once its queue is full or
// it has taken nothing for the idle time, and the server's memory does not
// grow with what it could not send; stalled requests and idle connections are
// closed; oversized heads and bodies are refused without being read; streams
// beyond the maximum are refused; under TLS, handshakes are bounded in time
// and in number, so a flood of connections that never finish one holds
// neither descriptors nor memory.
#include "db_server.h"
#include "raw_http.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {

// Resident memory of a process, in bytes (Linux).
qint64 residentBytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// Descriptors a process has open (Linux).
qsizetype openDescriptors(qint64 pid)
{
    return QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size();
}

// The local addresses of the TCP sockets listening on `port`, as the kernel
// lists them ("0100007F" is 127.0.0.1, "00000000" any IPv4 address).
QList<QByteArray> listeningAddresses(quint16 port)
{
    QList<QByteArray> addresses;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            constexpr auto listenState = "0A";
            if (fields.size() < 4 || fields[3] != listenState)
                continue;
            const QList<QByteArray> local = fields[1].split(':');
            if (local.size() == 2 && local[1].toUShort(nullptr, 16) == port)
                addresses.append(local[0]);
        }
    }
    return addresses;
}

} // namespace

class TestDbLimits : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void listensOnLoopbackByDefault()
    {
        DbServer server;
        QVERIFY(server.start());
        QCOMPARE(server.baseUrl().host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(listeningAddresses(server.port()), QList<QByteArray>{"0100007F"});
    }

    void oversizedRequestsAreRefusedUnread()
    {
        // The request timeout is far away: a server that waited for the
        // announced body would leave the reply to it.
        DbServer server({QStringLiteral("--max-body-bytes"), QStringLiteral("1024"),
                         QStringLiteral("--request-timeout"), QStringLiteral("60")});
        QVERIFY(server.start());
        const quint16 port = server.port();

        const rawhttp::Reply body =
            rawhttp::exchange(port, "PUT /x.json HTTP/1.1\r\nHost: h\r\nContent-Length: 100000000\r\n\r\n{\"a\":");
        QCOMPARE(body.status, 400);
        QCOMPARE(rawhttp::dump(body.json()),
                 QByteArray(R"({"error":"Data to write exceeds the maximum size that can be modified with a single )"
                            R"(request."})"));

        const rawhttp::Reply head = rawhttp::exchange(
            port, "GET /x.json HTTP/1.1\r\nHost: h\r\nX-Pad: " + QByteArray(20 * 1024, 'p') + "\r\n\r\n");
        QCOMPARE(head.status, 400);
        QCOMPARE(rawhttp::dump(head.json()), QByteArray(R"({"error":"Request headers are too large."})"));

        // A body at the limit is taken.
        const QByteArray largest = '"' + QByteArray(1022, 'v') + '"';
        QCOMPARE(rawhttp::send(port, "PUT", "/x.json?print=silent", largest).status, 204);
        QCOMPARE(rawhttp::send(port, "PUT", "/x.json", largest + ' ').status, 400);
    }

    void streamReaderTakingNothingIsDisconnected()
    {
        // A queue large enough for the whole value: only the idle time can
        // end this stream. One stream at a time, so a second one is taken
        // once the first is gone.
        DbServer server({QStringLiteral("--idle-timeout"), QStringLiteral("0.5"),
                         QStringLiteral("--stream-queue-bytes"), QStringLiteral("67108864"),
                         QStringLiteral("--max-streams"), QStringLiteral("1")});
        QVERIFY(server.start());
        const quint16 port = server.port();
        constexpr qint64 valueBytes = 8 * 1024 * 1024;

        rawhttp::Stream stalled(port, "/big.json", 4096);
        QCOMPARE(stalled.head().status, 200);
        QCOMPARE(rawhttp::send(port, "PUT", "/big.json?print=silent", '"' + QByteArray(valueBytes, 'v') + '"').status,
                 204);

        // Polled without running the event loop, which would let the stalled
        // socket read.
        const QDeadlineTimer deadline(rawhttp::timeoutMs);
        while (rawhttp::Stream(port, "/other.json").head().status != 200 && !deadline.hasExpired()) {
        }
        QVERIFY(!deadline.hasExpired());
        QVERIFY(stalled.waitClosed());
        QVERIFY2(stalled.bytesReceived() < valueBytes, qPrintable(QString::number(stalled.bytesReceived())));
    }

    // Streams that start from the same value share its text: sixty that
    // never read hold about one copy of it, not sixty.
    void streamsShareTheirFirstEvent()
    {
        constexpr qint64 valueBytes = 4 * 1024 * 1024;
        constexpr int streams = 60;
        DbServer server({QStringLiteral("--stream-queue-bytes"), QStringLiteral("65536")});
        QVERIFY(server.start());
        const quint16 port = server.port();
        QCOMPARE(rawhttp::send(port, "PUT", "/big.json?print=silent", '"' + QByteArray(valueBytes, 'v') + '"').status,
                 204);

        [[maybe_unused]] const qint64 before = residentBytes(server.pid());
        std::vector<std::unique_ptr<rawhttp::Stream>> stalled;
        for (int i = 0; i < streams; ++i) {
            stalled.push_back(std::make_unique<rawhttp::Stream>(port, "/big.json", 4096));
            QCOMPARE(stalled.back()->head().status, 200);
        }
        // Served after every stream above was taken over and given its first event.
        QCOMPARE(rawhttp::get(port, "/small.json").status, 200);
        [[maybe_unused]] const qint64 after = residentBytes(server.pid());
#ifndef __SANITIZE_ADDRESS__ // its quarantine keeps freed memory resident
        QVERIFY2(after - before < 4 * valueBytes, qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(after)));
#endif
    }

    // The first event counts against the queue limit: a reader that has not
    // taken it is disconnected at the next event past the limit, while one
    // that took it carries on.
    void firstEventCountsAgainstTheQueue()
    {
        // Far more than the kernel buffers, in strings of the largest size.
        constexpr qint64 stringBytes = 8 * 1024 * 1024;
        constexpr qint64 valueBytes = 3 * stringBytes;
        DbServer server({QStringLiteral("--stream-queue-bytes"), QStringLiteral("1048576"),
                         QStringLiteral("--max-body-bytes"), QString::number(2 * valueBytes)});
        QVERIFY(server.start());
        const quint16 port = server.port();
        const QByteArray text = '"' + QByteArray(stringBytes, 'v') + '"';
        QCOMPARE(rawhttp::send(port, "PUT", "/big.json?print=silent",
                               "{\"a\":" + text + ",\"b\":" + text + ",\"c\":" + text + '}')
                     .status,
                 204);
        rawhttp::Stream healthy(port, "/big.json");
        QVERIFY(healthy.next());
        rawhttp::Stream stalled(port, "/big.json", 4096);
        QCOMPARE(stalled.head().status, 200);

        QCOMPARE(rawhttp::send(port, "PUT", "/big/n.json", '"' + QByteArray(1024 * 1024, 'n') + '"').status, 200);
        QVERIFY(stalled.waitClosed());
        QVERIFY2(stalled.bytesReceived() < valueBytes, qPrintable(QString::number(stalled.bytesReceived())));
        const auto event = healthy.next();
        QVERIFY(event);
        QVERIFY(event->data.startsWith("{\"path\":\"/n\",\"data\":\"nnn"));
    }

    void slowReaderIsDisconnected()
    {
        constexpr qint64 eventBytes = 256 * 1024;
        constexpr int writes = 80; // 20 MB addressed to the reader, 5 times what the kernel buffers
        DbServer server({QStringLiteral("--stream-queue-bytes"), QStringLiteral("65536")});
        QVERIFY(server.start());
        const quint16 port = server.port();

        rawhttp::Stream stalled(port, "/big.json", 4096);
        QCOMPARE(stalled.head().status, 200);
        rawhttp::Stream healthy(port, "/small.json");
        QVERIFY(healthy.next());

        [[maybe_unused]] const qint64 before = residentBytes(server.pid());
        QByteArray value = '"' + QByteArray(eventBytes, 'v') + '"';
        for (int i = 0; i < writes; ++i) {
            value[1 + i % eventBytes] = 'w'; // a change, so an event
            QCOMPARE(rawhttp::send(port, "PUT", "/big.json?print=silent", value).status, 204);
        }
        [[maybe_unused]] const qint64 after = residentBytes(server.pid());

        // What the kernel buffered still arrives, then the end of the stream.
        QVERIFY(stalled.waitClosed());
        QVERIFY2(stalled.bytesReceived() < writes * eventBytes / 2,
                 qPrintable(QString::number(stalled.bytesReceived())));
#ifndef __SANITIZE_ADDRESS__ // its quarantine keeps freed memory resident
        // Growth stays far below what the reader failed to take.
        QVERIFY2(after - before < 8 * 1024 * 1024, qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(after)));
#endif

        // Other streams carry on.
        QCOMPARE(rawhttp::send(port, "PUT", "/small.json", "1").status, 200);
        const auto event = healthy.next();
        QVERIFY(event);
        QCOMPARE(event->data, QByteArray(R"({"path":"/","data":1})"));
    }

    // A room's chat keeps its newest messages by key, whichever write grows
    // it; nothing else is bounded, and watchers see the oldest go.
    void roomChatKeepsItsNewestMessages()
    {
        DbServer server({QStringLiteral("--max-room-messages"), QStringLiteral("3")});
        QVERIFY(server.start());
        const quint16 port = server.port();
        rawhttp::Stream chat(port, "/rooms/r/messages.json");
        QVERIFY(chat.next());

        const struct {
            QByteArray method;
            QByteArray target;
            QByteArray body;
            const char* messages; // rooms/r/messages afterwards
        } cases[] = {
            {"PATCH", "/rooms/r/messages.json", R"({"1000000000005":5,"1000000000001":1,"1000000000003":3})",
             R"({"1000000000001":1,"1000000000003":3,"1000000000005":5})"},
            {"PUT", "/rooms/r/messages/1000000000004.json", "4",
             R"({"1000000000003":3,"1000000000004":4,"1000000000005":5})"},
            // A message older than all kept ones goes at once. Keys that are
            // integers order by value.
            {"PUT", "/rooms/r/messages/1000000000002.json", "2",
             R"({"1000000000003":3,"1000000000004":4,"1000000000005":5})"},
            {"PATCH", "/rooms/r.json", R"({"messages/1000000000006":6,"messages/1000000000007":7})",
             R"({"1000000000005":5,"1000000000006":6,"1000000000007":7})"},
            {"PUT", "/rooms.json",
             R"({"r":{"messages":{"9":9,"10":10,"11":11,"12":12}},"s":{"messages":{"a":1,"b":2,"c":3,"d":4}}})",
             R"({"10":10,"11":11,"12":12})"},
            {"PATCH", "/.json", R"({"rooms/r/messages/13":13})", R"({"11":11,"12":12,"13":13})"},
        };
        for (const auto& c : cases) {
            QCOMPARE(rawhttp::send(port, c.method, c.target, c.body).status, 200);
            QVERIFY2(rawhttp::get(port, "/rooms/r/messages.json").json() == nlohmann::json::parse(c.messages),
                     c.target.constData());
        }
        QCOMPARE(rawhttp::dump(rawhttp::get(port, "/rooms/s/messages.json").json()),
                 QByteArray(R"({"b":2,"c":3,"d":4})"));

        // The stream saw each write, then the deletion of what it pushed out.
        const QByteArray expected[] = {
            R"({"path":"/","data":{"1000000000001":1,"1000000000003":3,"1000000000005":5}})",
            R"({"path":"/1000000000004","data":4})",
            R"({"path":"/","data":{"1000000000001":null}})",
            R"({"path":"/1000000000002","data":2})",
            R"({"path":"/","data":{"1000000000002":null}})",
        };
        for (const QByteArray& data : expected) {
            const auto event = chat.next();
            QVERIFY(event);
            QCOMPARE(event->data, data);
        }

        // Other locations with many children are not touched.
        QCOMPARE(rawhttp::send(port, "PUT", "/rooms/r/participants.json", "[1,2,3,4,5]").status, 200);
        QCOMPARE(rawhttp::send(port, "PUT", "/other/messages.json", R"({"a":1,"b":2,"c":3,"d":4})").status, 200);
        QCOMPARE(rawhttp::dump(rawhttp::get(port, "/rooms/r/participants.json").json()), QByteArray("[1,2,3,4,5]"));
        QCOMPARE(rawhttp::get(port, "/other/messages.json").json().size(), std::size_t(4));

        // The bound holds across a restart.
        QCOMPARE(server.stop(), 0);
        QVERIFY(server.start());
        QCOMPARE(rawhttp::dump(rawhttp::get(server.port(), "/rooms/r/messages.json").json()),
                 QByteArray(R"({"11":11,"12":12,"13":13})"));
    }

    void stalledConnectionsAreClosed()
    {
        DbServer server({QStringLiteral("--request-timeout"), QStringLiteral("0.3"), QStringLiteral("--idle-timeout"),
                         QStringLiteral("0.3")});
        QVERIFY(server.start());
        const QByteArray sent[] = {
            "",
            "GET /x.json HTTP/1.1\r\nHo",
            "PUT /x.json HTTP/1.1\r\nContent-Length: 10\r\n\r\n12",
        };
        for (const QByteArray& text : sent) {
            QTcpSocket socket;
            socket.connectToHost(QStringLiteral("127.0.0.1"), server.port());
            QVERIFY(socket.waitForConnected(rawhttp::timeoutMs));
            socket.write(text);
            QVERIFY2(socket.waitForDisconnected(rawhttp::timeoutMs), text.constData());
        }
    }

    // A flood of malformed requests costs the log one line per client
    // address, then one line with their number (here when the server stops).
    void malformedRequestsAreLoggedOncePerClient()
    {
        DbServer server;
        server.captureErrors();
        QVERIFY(server.start());
        const struct {
            const char* address;
            int requests;
        } clients[] = {{"127.0.0.1", 1000}, {"127.0.0.2", 3}};
        for (const auto& client : clients) {
            for (int i = 0; i < client.requests; ++i) {
                QTcpSocket socket;
                QVERIFY(socket.bind(QHostAddress(QString::fromLatin1(client.address))));
                socket.connectToHost(QStringLiteral("127.0.0.1"), server.port());
                QVERIFY(socket.waitForConnected(rawhttp::timeoutMs));
                socket.write("\x01\x02 junk\r\n\r\n");
                QVERIFY(socket.waitForDisconnected(rawhttp::timeoutMs));
            }
        }
        // Still serving; served after every junk request above was handled.
        QCOMPARE(rawhttp::send(server.port(), "PUT", "/x.json", "1").status, 200);
        auto linesAbout = [&](const char* address) {
            QList<QByteArray> lines;
            for (const QByteArray& line : server.errorOutput().split('\n'))
                if (line.contains(QByteArray(QByteArray(" from ") + address + ':')))
                    lines.append(line);
            return lines;
        };
        QCOMPARE(server.stop(), 0);
        for (const auto& client : clients) {
            const QList<QByteArray> lines = linesAbout(client.address);
            QCOMPARE(lines.size(), 2);
            QVERIFY2(lines[0].contains("bad method"), lines[0].constData());
            QVERIFY2(lines[1].contains(
                         QByteArray(": " + QByteArray::number(client.requests - 1) + " more errors in the last")),
                     lines[1].constData());
        }
    }

    void streamsBeyondTheMaximumAreRefused_data()
    {
        QTest::addColumn<QStringList>("transport");
        QTest::newRow("http") << QStringList();
        QTest::newRow("https") << QStringList{QStringLiteral("--tls-self-signed")};
    }

    void streamsBeyondTheMaximumAreRefused()
    {
        QFETCH(QStringList, transport);
        DbServer server(QStringList{QStringLiteral("--max-streams"), QStringLiteral("2")} + transport);
        QVERIFY(server.start());
        const rawhttp::Endpoint endpoint = rawhttp::endpointOf(server);
        rawhttp::Stream first(endpoint, "/a.json");
        rawhttp::Stream second(endpoint, "/b.json");
        QVERIFY(first.next() && second.next());
        rawhttp::Stream third(endpoint, "/c.json");
        QCOMPARE(third.head().status, 503);
        // A closed stream makes room.
        first.close();
        QTRY_VERIFY_WITH_TIMEOUT(rawhttp::Stream(endpoint, "/c.json").head().status == 200, 10000);
    }

    // Connections that never send a ClientHello, or send garbage: a real
    // client is served beside them; past the handshake cap, new ones are
    // closed on arrival; the others are closed once their handshake times
    // out, and the server holds no more descriptors than before.
    void handshakeFloodIsBounded()
    {
        constexpr int cap = 16;
        DbServer server({QStringLiteral("--tls-self-signed"), QStringLiteral("--max-handshakes"), QString::number(cap),
                         QStringLiteral("--handshake-timeout"), QStringLiteral("2")});
        QVERIFY(server.start());
        const rawhttp::Endpoint endpoint = rawhttp::endpointOf(server);
        QCOMPARE(rawhttp::send(endpoint, "PUT", "/x.json", "1").status, 200);
        const qsizetype idleDescriptors = openDescriptors(server.pid());

        std::vector<std::unique_ptr<QTcpSocket>> flood;
        const auto open = [&](int count, const QByteArray& sent) {
            for (int i = 0; i < count; ++i) {
                auto& socket = flood.emplace_back(std::make_unique<QTcpSocket>());
                socket->connectToHost(QStringLiteral("127.0.0.1"), server.port());
                socket->write(sent);
                QVERIFY(socket->waitForConnected(rawhttp::timeoutMs));
            }
        };
        open(cap / 2, {});
        for (const QByteArray& garbage : {QByteArray("GET /x.json HTTP/1.1\r\nHost: h\r\n\r\n"),
                                          QByteArray("\x16\x03\x01\x00\x05hello", 10), QByteArray(4096, '\xff')})
            open(1, garbage);
        QCOMPARE(rawhttp::get(endpoint, "/x.json").body, QByteArray("1"));

        open(4 * cap, {});
        QVERIFY(openDescriptors(server.pid()) <= idleDescriptors + cap);

        for (const auto& socket : flood)
            QVERIFY(socket->state() == QAbstractSocket::UnconnectedState ||
                    socket->waitForDisconnected(rawhttp::timeoutMs));
        QTRY_COMPARE_WITH_TIMEOUT(openDescriptors(server.pid()), idleDescriptors, rawhttp::timeoutMs);
        QCOMPARE(rawhttp::get(endpoint, "/x.json").body, QByteArray("1"));
    }
};

QTEST_GUILESS_MAIN(TestDbLimits)
#include "test_db_limits.moc"
