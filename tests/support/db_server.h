#pragma once

#include "process_io.h"

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <optional>

#include <sys/resource.h>

// The test's environment, with the key the server is to ask of every client.
inline QProcessEnvironment withAccessKey(const QString& key)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUORVEL_DB_ACCESS_KEY"), key);
    return environment;
}

// Runs a quorvel-db for a test: on a free loopback port, with its data in a
// temporary directory that lives as long as the object. Link the test with
// quorvel_use_db_server() so QUORVEL_DB_BINARY names the executable.
class DbServer {
public:
    explicit DbServer(QStringList extraArguments = {},
                      QProcessEnvironment environment = QProcessEnvironment::systemEnvironment())
        : m_extraArguments(std::move(extraArguments))
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    ~DbServer() { stop(); }

    // Starts the server with these limits on descriptors (the hard one
    // unchanged unless given), as a system with a low default gives them.
    void setDescriptorLimit(rlim_t soft, std::optional<rlim_t> hard = std::nullopt)
    {
        m_process.setChildProcessModifier([soft, hard] {
            rlimit limit{};
            getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = soft;
            limit.rlim_max = hard.value_or(limit.rlim_max);
            setrlimit(RLIMIT_NOFILE, &limit);
        });
    }

    DbServer(const DbServer&) = delete;
    DbServer& operator=(const DbServer&) = delete;

    // Starts the server (on its previous port after a kill) and waits for
    // its "listening on" line, and under TLS the fingerprint after it. False
    // when it exits or stays silent instead.
    bool start()
    {
        QStringList arguments{QStringLiteral("--port"), QString::number(m_port), QStringLiteral("--data"), dataFile()};
        m_process.start(QStringLiteral(QUORVEL_DB_BINARY), arguments + m_extraArguments);
        const QUrl announced(announcedAddress(m_process));
        if (announced.port() <= 0)
            return false;
        m_baseUrl = announced;
        m_port = quint16(announced.port());
        m_fingerprint.clear();
        if (announced.scheme() == u"https") {
            static const QString prefix = QStringLiteral("certificate sha256 ");
            const QString line = readLine();
            if (!line.startsWith(prefix))
                return false;
            m_fingerprint = line.mid(prefix.size()).toLatin1();
        }
        return true;
    }

    // Keeps what the server writes on standard error for errorOutput()
    // instead of passing it on; call before start().
    void captureErrors() { m_process.setProcessChannelMode(QProcess::SeparateChannels); }
    // What the server wrote on standard error, with captureErrors(): all of
    // it once the server has stopped.
    QByteArray errorOutput()
    {
        m_errors += m_process.readAllStandardError();
        return m_errors;
    }

    // The next line the server writes on its standard output after the
    // "listening on" one, without its end; empty when none comes within 10 s.
    QString readLine()
    {
        const QDeadlineTimer deadline(10000);
        while (!m_process.canReadLine() && m_process.waitForReadyRead(int(deadline.remainingTime()))) {
        }
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }

    // http://127.0.0.1:PORT, or https, without a trailing slash.
    QUrl baseUrl() const { return m_baseUrl; }
    quint16 port() const { return m_port; }
    // Under TLS, the served certificate's SHA-256 as printed (AA:BB:…), and
    // as a pin (64 lower-case hexadecimal digits); empty over plain HTTP.
    QByteArray fingerprint() const { return m_fingerprint; }
    QByteArray pin() const { return QByteArray(m_fingerprint).replace(':', "").toLower(); }
    qint64 pid() const { return m_process.processId(); }
    QString dataFile() const { return m_dataDir.filePath(QStringLiteral("db.sqlite3")); }

    // Sends SIGKILL and waits for the process to go: nothing is flushed.
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(10000);
    }

    // Sends SIGTERM and waits; the exit code, or -1 if it had to be killed.
    int stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
        m_process.terminate();
        if (m_process.waitForFinished(10000) && m_process.exitStatus() == QProcess::NormalExit)
            return m_process.exitCode();
        kill();
        return -1;
    }

private:
    QStringList m_extraArguments;
    QTemporaryDir m_dataDir;
    QProcess m_process;
    QUrl m_baseUrl;
    quint16 m_port = 0;
    QByteArray m_fingerprint;
    QByteArray m_errors;
};
