#pragma once

#include "process_io.h"

#include <QProcess>
#include <QStringList>
#include <QUrl>
#include <QtCore/qtestsupport_core.h>

#include <csignal>

// Runs quorvel-netimpair in front of a server: clients given baseUrl() reach
// the server through a delayed, lossy link (see bench/sync/README.md), which
// can also go dead for a while.
class ImpairedLink {
public:
    ImpairedLink() { m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel); }
    ~ImpairedLink() { stop(); }
    ImpairedLink(const ImpairedLink&) = delete;
    ImpairedLink& operator=(const ImpairedLink&) = delete;

    // Starts the proxy towards `server` with quorvel-netimpair's own options
    // (`--delay 150 …`) and waits for its "listening on" line.
    bool start(const QUrl& server, const QStringList& linkArguments)
    {
        const QString target = server.host() % u':' % QString::number(server.port());
        m_process.start(QStringLiteral(QUORVEL_NETIMPAIR_BINARY),
                        QStringList{QStringLiteral("--target"), target} + linkArguments);
        m_baseUrl = QUrl(u"http://" % announcedAddress(m_process));
        return m_baseUrl.port() > 0;
    }

    // http://127.0.0.1:PORT of the proxy.
    QUrl baseUrl() const { return m_baseUrl; }

    // What a blackhole does with what is sent across it (quorvel-netimpair
    // tells more): holds it until the link returns, or loses it, so that it
    // crosses at each sender's next retransmission after the return.
    enum class Blackhole { Holding, Dropping };

    // Starts or ends a blackhole: nothing crosses, nothing is closed. True
    // once the proxy has said so.
    bool setBlackhole(bool on, Blackhole kind = Blackhole::Holding)
    {
        const bool drops = on && kind == Blackhole::Dropping;
        ::kill(static_cast<pid_t>(m_process.processId()), drops ? SIGRTMIN : SIGUSR1);
        const QByteArray line = !on ? "blackhole off" : drops ? "blackhole on (drop)" : "blackhole on";
        return QTest::qWaitFor([&] {
            m_said += m_process.readAllStandardOutput();
            const qsizetype at = m_said.indexOf(line);
            if (at < 0)
                return false;
            m_said.remove(0, at + line.size());
            return true;
        });
    }

    // Stops the proxy; returns what it forwarded ("forwarded N chunks, M of
    // them after a retransmission delay"), empty if it said nothing.
    QString stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return {};
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        return QString::fromUtf8(QByteArray(m_said + m_process.readAllStandardOutput()).trimmed());
    }

private:
    QProcess m_process;
    QUrl m_baseUrl;
    // What the proxy said and no wait has read yet.
    QByteArray m_said;
};
