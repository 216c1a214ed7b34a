// quorvel-db's limits on peers: it listens on loopback unless told otherwise;
// a stream reader that never reads is disconnected once its queue is full or
// it has taken nothing for the idle time, and the server's memory does not
// grow with what it could not send; stalled requests, idle connections and
// connections that never send anything are closed; oversized heads and
// bodies, and bodies without the key, are refused without being read;
// streams beyond the maximum are refused; connections are capped overall and
// per client address; the descriptor limit is raised at start; under TLS,
// handshakes are bounded in time and in number, the oldest silent one making
// room for a newer one, so a flood of connections that never finish one
// holds neither descriptors nor memory and shuts no client out.
#include "db_server.h"
#include "raw_http.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/resource.h>

#include <algorithm>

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

// The soft and hard limits on a process's descriptors (Linux).
QList<QByteArray> descriptorLimits(qint64 pid)
{
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : limits.readAll().split('\n'))
        if (line.startsWith("Max open files"))
            return line.mid(14).simplified().split(' ').mid(0, 2);
    return {};
}

// The lines of a server's log that contain `text`.
QList<QByteArray> linesWith(const QByteArray& log, const QByteArray& text)
{
    QList<QByteArray> lines;
    for (const QByteArray& line : log.split('\n'))
        if (line.contains(text))
            lines.append(line);
    return lines;
}

// Connections that are opened and then send nothing, each from `source`.
class SilentConnections {
public:
    SilentConnections(quint16 port, QString source) : m_port(port), m_source(std::move(source)) {}

    // Opens `count` more, each sending `sent` (nothing by default).
    bool open(int count, const QByteArray& sent = {})
    {
        for (int i = 0; i < count; ++i) {
            auto& socket = m_sockets.emplace_back(std::make_unique<QTcpSocket>());
            if (!socket->bind(QHostAddress(m_source)))
                return false;
            socket->connectToHost(QStringLiteral("127.0.0.1"), m_port);
            if (!socket->waitForConnected(rawhttp::timeoutMs))
                return false;
            socket->write(sent);
        }
        return true;
    }

    // How many the server has not closed yet, as far as this process has
    // seen; run the event loop to see more.
    qsizetype connected() const
    {
        return std::count_if(m_sockets.begin(), m_sockets.end(),
                             [](const auto& socket) { return socket->state() == QAbstractSocket::ConnectedState; });
    }

    QTcpSocket& operator[](std::size_t i) { return *m_sockets[i]; }

    void closeAll() { m_sockets.clear(); }

private:
    quint16 m_port;
    QString m_source;
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
};

// The head of the server's first reply to `text`, without waiting for the
// server to close the connection; status 0 when none comes.
rawhttp::Reply firstHead(const rawhttp::Endpoint& endpoint, const QByteArray& text)
{
    const auto socket = rawhttp::connect(endpoint);
    rawhttp::Reply reply;
    if (!socket)
        return reply;
    socket->write(text);
    QByteArray buffer;
    const QDeadlineTimer deadline(rawhttp::timeoutMs);
    while (!rawhttp::parseHead(buffer, reply) && socket->waitForReadyRead(int(deadline.remainingTime())))
        buffer += socket->readAll();
    return reply;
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
            "", "GET /x.json HTTP/1.1\r\nHo", "PUT /x.json HTTP/1.1\r\nContent-Length: 10\r\n\r\n12",
            "GET /x.json HTTP/1.1\r\nHost: h\r\n\r\n", // answered, then idle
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

    void silentConnectionsAreClosedSoon_data()
    {
        QTest::addColumn<QStringList>("transport");
        QTest::newRow("http") << QStringList();
        QTest::newRow("https") << QStringList{QStringLiteral("--tls-self-signed")};
    }

    // Long before the idle or handshake time, a connection that sends
    // nothing at all is closed.
    void silentConnectionsAreClosedSoon()
    {
        QFETCH(QStringList, transport);
        DbServer server(QStringList{QStringLiteral("--first-byte-timeout"), QStringLiteral("0.3"),
                                    QStringLiteral("--idle-timeout"), QStringLiteral("600"),
                                    QStringLiteral("--handshake-timeout"), QStringLiteral("600")} +
                        transport);
        QVERIFY(server.start());
        SilentConnections silent(server.port(), QStringLiteral("127.0.0.1"));
        QVERIFY(silent.open(1));
        QVERIFY(silent[0].waitForDisconnected(rawhttp::timeoutMs));
        // A client that speaks at once is served as before.
        QCOMPARE(rawhttp::get(rawhttp::endpointOf(server), "/x.json").status, 200);
    }

    void handshakeFloodCannotShutOutAClient_data()
    {
        QTest::addColumn<QStringList>("cap");
        QTest::newRow("overall") << QStringList{QStringLiteral("--max-handshakes"), QString::number(floodCap)};
        QTest::newRow("per address") << QStringList{QStringLiteral("--max-handshakes-per-address"),
                                                    QString::number(floodCap)};
    }

    // Connections from one address that never send a ClientHello, or send
    // garbage, far more than the cap: a real client is served beside them,
    // from another address or the same one; the oldest silent ones are
    // closed to make room, so the server holds no more descriptors than the
    // cap, and none once the rest are gone.
    void handshakeFloodCannotShutOutAClient()
    {
        QFETCH(QStringList, cap);
        // Only the cap closes the flood's connections here.
        DbServer server(QStringList{QStringLiteral("--tls-self-signed"), QStringLiteral("--first-byte-timeout"),
                                    QStringLiteral("600")} +
                        cap);
        server.captureErrors();
        QVERIFY(server.start());
        // Before any connection, none of which can be closing still.
        const qsizetype idleDescriptors = openDescriptors(server.pid());
        const rawhttp::Endpoint endpoint = rawhttp::endpointOf(server);
        QCOMPARE(rawhttp::send(endpoint, "PUT", "/x.json", "1").status, 200);

        const QString floodSource = QStringLiteral("127.0.0.2");
        SilentConnections flood(server.port(), floodSource);
        QVERIFY(flood.open(floodCap / 2));
        for (const QByteArray& garbage : {QByteArray("GET /x.json HTTP/1.1\r\nHost: h\r\n\r\n"),
                                          QByteArray("\x16\x03\x01\x00\x05hello", 10), QByteArray(4096, '\xff')})
            QVERIFY(flood.open(1, garbage));
        QCOMPARE(rawhttp::get(endpoint, "/x.json").body, QByteArray("1"));

        QVERIFY(flood.open(4 * floodCap));
        // The cap, and the connection being accepted to take the place of
        // the oldest.
        QVERIFY(openDescriptors(server.pid()) <= idleDescriptors + floodCap + 1);
        QCOMPARE(rawhttp::get(endpoint, "/x.json").body, QByteArray("1"));
        QCOMPARE(rawhttp::get(endpoint.from(floodSource), "/x.json").body, QByteArray("1"));

        QTRY_VERIFY_WITH_TIMEOUT(flood.connected() <= floodCap, rawhttp::timeoutMs);
        QVERIFY(flood.connected() > 0);
        flood.closeAll();
        QTRY_COMPARE_WITH_TIMEOUT(openDescriptors(server.pid()), idleDescriptors, rawhttp::timeoutMs);

        // Said once, with the counts, for the whole flood (and maybe once
        // more when it is over).
        const QList<QByteArray> shed = linesWith(server.errorOutput(), "shedding connections: closed");
        QCOMPARE(shed.size(), 1);
        const QByteArray atCap = QByteArray::number(floodCap) + " of " + QByteArray::number(floodCap);
        QVERIFY2(shed[0].contains(atCap), shed[0].constData());
    }

    void connectionsAreCapped_data()
    {
        QTest::addColumn<QStringList>("cap");
        QTest::addColumn<bool>("otherAddressServed");
        QTest::newRow("per address") << QStringList{QStringLiteral("--max-connections-per-address"),
                                                    QString::number(connectionCap)}
                                     << true;
        QTest::newRow("overall") << QStringList{QStringLiteral("--max-connections"), QString::number(connectionCap)}
                                 << false;
    }

    // Connections past the cap are closed on arrival, and served again once
    // one of those holding the places has gone.
    void connectionsAreCapped()
    {
        QFETCH(QStringList, cap);
        QFETCH(bool, otherAddressServed);
        DbServer server(QStringList{QStringLiteral("--first-byte-timeout"), QStringLiteral("600")} + cap);
        QVERIFY(server.start());
        const rawhttp::Endpoint endpoint = rawhttp::endpointOf(server);
        const QString source = QStringLiteral("127.0.0.2");
        SilentConnections held(server.port(), source);
        QVERIFY(held.open(connectionCap));

        QCOMPARE(rawhttp::get(endpoint.from(source), "/x.json").status, 0);
        QCOMPARE(rawhttp::get(endpoint.from(QStringLiteral("127.0.0.3")), "/x.json").status,
                 otherAddressServed ? 200 : 0);
        QCOMPARE(held.connected(), qsizetype(connectionCap));

        held[0].abort();
        QTRY_COMPARE_WITH_TIMEOUT(rawhttp::get(endpoint.from(source), "/x.json").status, 200, rawhttp::timeoutMs);
    }

    void bodiesAreRefusedBeforeTheyAreRead_data()
    {
        // {auth} is the query: the row's in the refused request, the key in
        // the one it is compared with.
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("auth");
        QTest::addColumn<int>("status");
        const QByteArray large = "Host: h\r\nContent-Length: 15000000\r\n";
        QTest::newRow("no key") << "PUT /x.json{auth} HTTP/1.1\r\n" + large << QByteArray() << 401;
        QTest::newRow("wrong key") << "PATCH /x.json{auth} HTTP/1.1\r\n" + large << QByteArray("?auth=wrong") << 401;
        QTest::newRow("no key, expecting 100-continue")
            << "PUT /x.json{auth} HTTP/1.1\r\n" + large + "Expect: 100-continue\r\n"
            << QByteArray() << 401;
        QTest::newRow("no key, chunked")
            << QByteArray("PUT /x.json{auth} HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n") << QByteArray()
            << 401;
        QTest::newRow("key, no .json") << "PUT /x{auth} HTTP/1.1\r\n" + large << "?auth=" + accessKey << 400;
    }

    // Only the head is sent, and the answer comes: the server never waited
    // for the 15 MB it announces. With the key, the same head is answered
    // 100 Continue: the body would be read.
    void bodiesAreRefusedBeforeTheyAreRead()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, auth);
        QFETCH(int, status);
        // A server that waited for the body would not answer before this.
        DbServer server({QStringLiteral("--request-timeout"), QStringLiteral("600")},
                        withAccessKey(QString::fromLatin1(accessKey)));
        QVERIFY(server.start());
        const rawhttp::Endpoint endpoint = rawhttp::endpointOf(server);

        const rawhttp::Reply refused = rawhttp::exchange(endpoint, QByteArray(head).replace("{auth}", auth) + "\r\n");
        QCOMPARE(refused.status, status);
        QCOMPARE(refused.header("Connection").toLower(), QByteArray("close"));

        const QByteArray keyQuery = "?auth=" + accessKey;
        QByteArray withKey = QByteArray(head).replace("{auth}", keyQuery);
        if (!withKey.contains("Expect:"))
            withKey += "Expect: 100-continue\r\n";
        QCOMPARE(firstHead(endpoint, withKey + "\r\n").status, status == 401 ? 100 : 400);
    }

    // Started with a soft limit far below what it is asked to hold, the
    // server raises it to the hard limit and serves every connection.
    void descriptorLimitIsRaised()
    {
        constexpr int held = 300;
        rlimit limit{};
        QVERIFY(getrlimit(RLIMIT_NOFILE, &limit) == 0);
        if (limit.rlim_max < 2 * held)
            QSKIP("the hard descriptor limit is too low to tell");
        DbServer server({QStringLiteral("--first-byte-timeout"), QStringLiteral("600"),
                         QStringLiteral("--max-connections-per-address"), QString::number(held)});
        server.setDescriptorLimit(64);
        QVERIFY(server.start());
        const QList<QByteArray> limits = descriptorLimits(server.pid());
        QCOMPARE(limits.size(), 2);
        QCOMPARE(limits[0], limits[1]);

        SilentConnections connections(server.port(), QStringLiteral("127.0.0.2"));
        QVERIFY(connections.open(held - 1));
        QCOMPARE(rawhttp::get(rawhttp::endpointOf(server).from(QStringLiteral("127.0.0.2")), "/x.json").status, 200);
        QCOMPARE(connections.connected(), qsizetype(held - 1));
    }

    // With fewer descriptors than connections allowed, accepting fails
    // until some close: logged when it begins and when it is over, not at
    // every retry, and served again afterwards.
    void runningOutOfDescriptorsIsLoggedOnce()
    {
        constexpr rlim_t descriptors = 48;
        DbServer server({QStringLiteral("--first-byte-timeout"), QStringLiteral("600"),
                         QStringLiteral("--max-connections"), QStringLiteral("1000"),
                         QStringLiteral("--max-connections-per-address"), QStringLiteral("1000")});
        server.setDescriptorLimit(descriptors, descriptors);
        server.captureErrors();
        QVERIFY(server.start());
        SilentConnections held(server.port(), QStringLiteral("127.0.0.2"));
        QVERIFY(held.open(int(descriptors) + 16)); // the kernel queues those the server cannot take

        const QByteArray failing = "accepting connections fails";
        QTRY_VERIFY_WITH_TIMEOUT(!linesWith(server.errorOutput(), failing).isEmpty(), rawhttp::timeoutMs);
        held.closeAll();
        QTRY_COMPARE_WITH_TIMEOUT(rawhttp::get(rawhttp::endpointOf(server), "/x.json").status, 200, rawhttp::timeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!linesWith(server.errorOutput(), failing + ": over").isEmpty(),
                                 3 * rawhttp::timeoutMs);
        QCOMPARE(linesWith(server.errorOutput(), failing).size(), 2);
    }

private:
    static constexpr int floodCap = 16;
    static constexpr int connectionCap = 4;
    static inline const QByteArray accessKey = "k3y-0f-the-server";
};

QTEST_GUILESS_MAIN(TestDbLimits)
#include "test_db_limits.moc"
