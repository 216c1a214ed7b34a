// A stream reader that never reads is disconnected once its queue is full,
// and the server's memory does not grow with what it could not send.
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

class TestDbSlowReader : public QObject {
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
};

QTEST_GUILESS_MAIN(TestDbSlowReader)
#include "test_db_slow_reader.moc"
