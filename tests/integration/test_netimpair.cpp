// quorvel-netimpair's fault drills, in front of a far end the test holds
// itself: a holding blackhole holds traffic both ways, and connections opened
// meanwhile, without closing anything, and lets it all through on the same
// connections once it ends, by SIGUSR1 or on its own; a dropping one lets it
// through only at the senders' next retransmission; SIGUSR2 resets every open
// connection, both sides, and the next one still gets through.
#include "link_model.h"
#include "process_io.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <vector>

#include <signal.h>

namespace {

// quorvel-netimpair on a free loopback port, with a short, steady delay.
class Proxy {
public:
    Proxy() { m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel); }
    ~Proxy()
    {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;

    bool start(quint16 target, const QStringList& extraArguments = {})
    {
        const QStringList arguments{QStringLiteral("--target"), QStringLiteral("127.0.0.1:%1").arg(target),
                                    QStringLiteral("--delay"),  QStringLiteral("10"),
                                    QStringLiteral("--jitter"), QStringLiteral("0"),
                                    QStringLiteral("--loss"),   QStringLiteral("0")};
        m_process.start(QStringLiteral(QUORVEL_NETIMPAIR_BINARY), arguments + extraArguments);
        m_port = announcedAddress(m_process).section(u':', -1).toUShort();
        return m_port != 0;
    }

    quint16 port() const { return m_port; }
    void send(int signal) { ::kill(pid_t(m_process.processId()), signal); }

    // Whether `line` comes on standard output within `timeout` ms; the lines
    // before it are skipped. With 0, whether it has already been written.
    bool waitForLine(const QByteArray& line, int timeout = 10000)
    {
        const QDeadlineTimer deadline(timeout);
        for (;;) {
            while (m_process.canReadLine()) {
                if (m_process.readLine().trimmed() == line)
                    return true;
            }
            if (!m_process.waitForReadyRead(int(deadline.remainingTime())))
                return false;
        }
    }

    // Sends SIGTERM: true when it exits normally after its summary.
    bool stop()
    {
        m_process.terminate();
        return m_process.waitForFinished(10000) && m_process.exitStatus() == QProcess::NormalExit &&
               m_process.exitCode() == 0 && m_process.readAllStandardOutput().contains("forwarded ");
    }

private:
    QProcess m_process;
    quint16 m_port = 0;
};

std::unique_ptr<QTcpSocket> connectTo(quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, port);
    return socket->waitForConnected(10000) ? std::move(socket) : nullptr;
}

// The far end's side of the next connection the proxy makes, within 10 s.
QTcpSocket* accepted(QTcpServer& far)
{
    // Waiting looks only for connections still to come, not those the event loop took.
    return far.hasPendingConnections() || far.waitForNewConnection(10000) ? far.nextPendingConnection() : nullptr;
}

// What `socket` holds once `size` bytes came, or after 10 s: a shortfall
// shows in the caller's comparison.
QByteArray receive(QTcpSocket& socket, qint64 size)
{
    static_cast<void>(QTest::qWaitFor([&] { return socket.bytesAvailable() >= size; }, 10000));
    return socket.readAll();
}

bool disconnects(QTcpSocket& socket)
{
    return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 10000);
}

} // namespace

class TestNetImpair : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aLostSendIsRetriedWithTheTimeoutDoubledEachTime()
    {
        using namespace std::chrono;
        using quorvel::netimpair::firstRetransmissionFrom;
        const steady_clock::time_point sent{seconds(1000)};
        const struct {
            const char* name;
            milliseconds returnedAfter;
            milliseconds timeout;
            milliseconds expected;
        } cases[] = {
            {"back before the first try", 100ms, 200ms, 200ms},
            {"back at the first try", 200ms, 200ms, 200ms},
            {"back just after it: the next, twice as far", 201ms, 200ms, 600ms},
            {"a 20 s outage", 20s, 204ms, 25'908ms},
            {"a 45 s outage", 45s, 204ms, 52'020ms},
            {"the waits stop growing at 120 s", 300s, 204ms, 328'692ms},
            {"a lost handshake", 2s, 1s, 3s},
        };
        for (const auto& c : cases) {
            const milliseconds after =
                duration_cast<milliseconds>(firstRetransmissionFrom(sent, sent + c.returnedAfter, c.timeout) - sent);
            QVERIFY2(after == c.expected,
                     qPrintable(QStringLiteral("%1: %2 ms").arg(QString::fromLatin1(c.name)).arg(after.count())));
        }
    }

    void blackholeHoldsBothWaysUntilItEnds()
    {
        QTcpServer far;
        QVERIFY(far.listen(QHostAddress::LocalHost));
        Proxy proxy;
        QVERIFY(proxy.start(far.serverPort()));
        const std::unique_ptr<QTcpSocket> client = connectTo(proxy.port());
        QVERIFY(client);
        QTcpSocket* farSide = accepted(far);
        QVERIFY(farSide);
        client->write("up");
        QCOMPARE(receive(*farSide, 2), QByteArray("up"));

        proxy.send(SIGUSR1);
        QVERIFY(proxy.waitForLine("blackhole on"));
        client->write("held up");
        farSide->write("held down");
        const std::unique_ptr<QTcpSocket> late = connectTo(proxy.port());
        QVERIFY(late);
        late->write("late");
        QTest::qWait(500);
        QCOMPARE(farSide->bytesAvailable(), qint64(0));
        QCOMPARE(client->bytesAvailable(), qint64(0));
        QVERIFY(!far.hasPendingConnections());
        for (QTcpSocket* socket : {client.get(), farSide, late.get()})
            QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);

        proxy.send(SIGUSR1);
        QVERIFY(proxy.waitForLine("blackhole off"));
        QCOMPARE(receive(*farSide, 7), QByteArray("held up"));
        QCOMPARE(receive(*client, 9), QByteArray("held down"));
        QTcpSocket* lateFarSide = accepted(far);
        QVERIFY(lateFarSide);
        QCOMPARE(receive(*lateFarSide, 4), QByteArray("late"));
        QVERIFY(proxy.stop());
    }

    // What crossed a dropping blackhole, both ways, and a connection opened
    // during it, are not there when the link returns, as a holding one would
    // have them: they come at the senders' next tries, on the same
    // connections.
    void droppingBlackholeLetsThroughOnlyWhatIsSentAgain()
    {
        QTcpServer far;
        QVERIFY(far.listen(QHostAddress::LocalHost));
        Proxy proxy;
        // Retransmissions come 5 s after a loss: far beyond the checks made
        // just after the return, well within their waits.
        QVERIFY(proxy.start(far.serverPort(), {QStringLiteral("--retransmission"), QStringLiteral("5000")}));
        const std::unique_ptr<QTcpSocket> client = connectTo(proxy.port());
        QVERIFY(client);
        QTcpSocket* farSide = accepted(far);
        QVERIFY(farSide);

        proxy.send(SIGRTMIN);
        QVERIFY(proxy.waitForLine("blackhole on (drop)"));
        client->write("lost up");
        farSide->write("lost down");
        const std::unique_ptr<QTcpSocket> late = connectTo(proxy.port());
        QVERIFY(late);
        late->write("late");
        QTest::qWait(300);
        proxy.send(SIGRTMIN);
        QVERIFY(proxy.waitForLine("blackhole off"));
        QTest::qWait(300);
        QCOMPARE(farSide->bytesAvailable(), qint64(0));
        QCOMPARE(client->bytesAvailable(), qint64(0));
        // What is sent after the return waits behind what was lost, in order.
        client->write(" and after");

        QCOMPARE(receive(*farSide, 17), QByteArray("lost up and after"));
        QCOMPARE(receive(*client, 9), QByteArray("lost down"));
        QTcpSocket* lateFarSide = accepted(far);
        QVERIFY(lateFarSide);
        QCOMPARE(receive(*lateFarSide, 4), QByteArray("late"));
        QVERIFY(proxy.stop());
    }

    void timedBlackholeEndsOnItsOwn()
    {
        QTcpServer far;
        QVERIFY(far.listen(QHostAddress::LocalHost));
        Proxy proxy;
        QVERIFY(proxy.start(far.serverPort(), {QStringLiteral("--blackhole-after"), QStringLiteral("200"),
                                               QStringLiteral("--blackhole-for"), QStringLiteral("1000")}));
        QVERIFY(proxy.waitForLine("blackhole on"));
        const std::unique_ptr<QTcpSocket> client = connectTo(proxy.port());
        QVERIFY(client);
        client->write("held");
        QVERIFY(client->waitForBytesWritten(10000));
        QTcpSocket* farSide = accepted(far);
        QVERIFY(farSide);
        QCOMPARE(receive(*farSide, 4), QByteArray("held"));
        // The proxy announces the end before it forwards anything held.
        QVERIFY(proxy.waitForLine("blackhole off", 0));
        QVERIFY(proxy.stop());
    }

    void dropResetsEveryConnectionAndKeepsAccepting()
    {
        QTcpServer far;
        QVERIFY(far.listen(QHostAddress::LocalHost));
        Proxy proxy;
        QVERIFY(proxy.start(far.serverPort()));
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        std::vector<QTcpSocket*> farSides;
        for (int index = 0; index < 2; ++index) {
            clients.push_back(connectTo(proxy.port()));
            QVERIFY(clients.back());
            farSides.push_back(accepted(far));
            QVERIFY(farSides.back());
            farSides.back()->write("open");
            QCOMPARE(receive(*clients.back(), 4), QByteArray("open"));
        }

        proxy.send(SIGUSR2);
        QVERIFY(proxy.waitForLine("dropped 2 connections"));
        for (int index = 0; index < 2; ++index) {
            QVERIFY(disconnects(*clients[index]));
            QVERIFY(disconnects(*farSides[index]));
        }

        const std::unique_ptr<QTcpSocket> again = connectTo(proxy.port());
        QVERIFY(again);
        QTcpSocket* farSide = accepted(far);
        QVERIFY(farSide);
        again->write("again");
        QCOMPARE(receive(*farSide, 5), QByteArray("again"));
        farSide->write("back");
        QCOMPARE(receive(*again, 4), QByteArray("back"));
        QVERIFY(proxy.stop());
    }
};

QTEST_GUILESS_MAIN(TestNetImpair)
#include "test_netimpair.moc"
