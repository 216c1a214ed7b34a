#pragma once

#include "core/utils/json.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTest>

#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// A `quorvel --headless` participant in a process of its own: the events it
// has written so far, each one parsed line, and commands sent to it. Link the
// test with QUORVEL_BINARY naming the executable.
class HeadlessProcess {
public:
    using Json = quorvel::Json;
    using Match = std::function<bool(const Json& event)>;

    explicit HeadlessProcess(QString name) : m_name(std::move(name))
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readEvents(); });
        QObject::connect(&m_process, &QProcess::readyReadStandardError,
                         [this] { m_log += m_process.readAllStandardError(); });
    }
    ~HeadlessProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    HeadlessProcess(const HeadlessProcess&) = delete;
    HeadlessProcess& operator=(const HeadlessProcess&) = delete;

    void start(const QStringList& arguments,
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
    {
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral(QUORVEL_BINARY), arguments);
    }

    // The first event from the mark on that `match` accepts, waiting up to
    // `timeoutMs` for it; nothing when none came.
    std::optional<Json> await(const Match& match, int timeoutMs = 15'000)
    {
        std::optional<Json> found;
        // Ends early once found or exited; either way the events are looked at once more below.
        static_cast<void>(QTest::qWaitFor(
            [&] {
                for (size_t i = m_mark; i < m_events.size() && !found; ++i) {
                    if (match(m_events[i]))
                        found = m_events[i];
                }
                return found.has_value() || m_process.state() == QProcess::NotRunning;
            },
            timeoutMs));
        // A last look at what a finished process wrote before it ended.
        readEvents();
        for (size_t i = m_mark; i < m_events.size() && !found; ++i) {
            if (match(m_events[i]))
                found = m_events[i];
        }
        return found;
    }

    // Later awaits see only events written from now on.
    void mark() { m_mark = m_events.size(); }

    void send(const Json& command) { sendLine(QByteArray::fromStdString(command.dump())); }
    void sendLine(const QByteArray& line) { m_process.write(line + '\n'); }
    void signal(int number) { ::kill(static_cast<pid_t>(m_process.processId()), number); }

    // The exit code, or -1 when it did not exit by itself in time.
    int waitForExit(int timeoutMs = 20'000)
    {
        if (!m_process.waitForFinished(timeoutMs) || m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        readEvents();
        return m_process.exitCode();
    }

    const std::vector<Json>& events() const { return m_events; }
    qint64 processId() const { return m_process.processId(); }
    const QString& name() const { return m_name; }
    // What it wrote to standard error: the application's log.
    QByteArray log() const { return m_log; }
    // Every line of standard output that was not a JSON object.
    const QList<QByteArray>& strayLines() const { return m_strayLines; }

private:
    void readEvents()
    {
        m_pending += m_process.readAllStandardOutput();
        qsizetype end = 0;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QByteArray line = m_pending.left(end);
            m_pending.remove(0, end + 1);
            Json event = Json::parse(line.constData(), line.constData() + line.size(), nullptr, false);
            if (event.is_object())
                m_events.push_back(std::move(event));
            else
                m_strayLines.append(line);
        }
    }

    QString m_name;
    QProcess m_process;
    QByteArray m_pending;
    QByteArray m_log;
    std::vector<Json> m_events;
    QList<QByteArray> m_strayLines;
    size_t m_mark = 0;
};

// Matches an event by name and, optionally, by a few of its members.
inline HeadlessProcess::Match headlessEvent(const char* name, quorvel::Json members = quorvel::Json::object())
{
    return [name = std::string(name), members](const quorvel::Json& e) {
        if (e.value("event", std::string()) != name)
            return false;
        for (const auto& [key, value] : members.items()) {
            if (!e.contains(key) || e[key] != value)
                return false;
        }
        return true;
    };
}

// Shows the application log of each participant once a test has failed, then
// lets them go (killed if still running).
inline void dropParticipantsShowingLogsOnFailure(std::vector<std::unique_ptr<HeadlessProcess>>& participants)
{
    if (QTest::currentTestFailed()) {
        for (const auto& process : participants)
            qWarning().noquote() << "---- log of" << process->name() << "\n" << QString::fromUtf8(process->log());
    }
    participants.clear();
}
