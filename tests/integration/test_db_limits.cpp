// quorvel-db's limits on peers: a stream reader that never reads is
// disconnected once its queue is full, and the server's memory does not grow
// with what it could not send; stalled requests and idle connections are
// closed; streams beyond the maximum are refused.
#include "db_server.h"
#include "raw_http.h"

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

} // namespace

class TestDbLimits : public QObject {
    Q_OBJECT

private Q_SLOTS:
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

    void streamsBeyondTheMaximumAreRefused()
    {
        DbServer server({QStringLiteral("--max-streams"), QStringLiteral("2")});
        QVERIFY(server.start());
        rawhttp::Stream first(server.port(), "/a.json");
        rawhttp::Stream second(server.port(), "/b.json");
        QVERIFY(first.next() && second.next());
        rawhttp::Stream third(server.port(), "/c.json");
        QCOMPARE(third.head().status, 503);
        // A closed stream makes room.
        first.close();
        QTRY_VERIFY_WITH_TIMEOUT(rawhttp::Stream(server.port(), "/c.json").head().status == 200, 10000);
    }
};

QTEST_GUILESS_MAIN(TestDbLimits)
#include "test_db_limits.moc"
