#pragma once

#include <QByteArray>
#include <QObject>

class QSocketNotifier;

namespace quorvel {

// The lines of the process's standard input as they arrive, delivered on the
// event loop. POSIX only: the descriptor is watched with a socket notifier.
class StandardInputLines : public QObject {
    Q_OBJECT

public:
    explicit StandardInputLines(QObject* parent = nullptr);

Q_SIGNALS:
    // Without its line break (and a carriage return before it).
    void lineRead(const QByteArray& line);
    // No more input; a last line without a break has been delivered first.
    void ended();

private:
    void readAvailable();
    void deliver(QByteArray line);

    QSocketNotifier* m_notifier;
    QByteArray m_pending;
};

// SIGTERM and SIGINT, turned into a signal on the event loop instead of
// ending the process. One instance at a time; POSIX only.
class TerminationRequests : public QObject {
    Q_OBJECT

public:
    explicit TerminationRequests(QObject* parent = nullptr);
    // Gives both signals back to their default handling.
    ~TerminationRequests() override;

Q_SIGNALS:
    void requested();

private:
    void drain();

    int m_readEnd = -1;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace quorvel
