#include "presentation/headless/process_channels.h"

#include "core/utils/app_logger.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvel {

namespace {

// A line longer than this is cut and delivered as it is: whatever it holds,
// a sender that never ends its line cannot make the reader's memory grow.
constexpr qsizetype maxLineLength = 1 << 20;

// The write end for the signal handler, which may only do async-signal-safe work.
volatile std::sig_atomic_t signalWriteEnd = -1;

void onTerminationSignal(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalWriteEnd, &byte, 1);
    errno = savedErrno;
}

} // namespace

StandardInputLines::StandardInputLines(QObject* parent)
    : QObject(parent), m_notifier(new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this))
{
    connect(m_notifier, &QSocketNotifier::activated, this, &StandardInputLines::readAvailable);
}

void StandardInputLines::readAvailable()
{
    char buffer[4096];
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (count <= 0) {
        m_notifier->setEnabled(false);
        if (!m_pending.isEmpty())
            deliver(std::exchange(m_pending, {}));
        Q_EMIT ended();
        return;
    }
    m_pending.append(buffer, count);
    qsizetype end = 0;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        deliver(m_pending.left(end));
        m_pending.remove(0, end + 1);
    }
    if (m_pending.size() > maxLineLength)
        deliver(std::exchange(m_pending, {}));
}

void StandardInputLines::deliver(QByteArray line)
{
    if (line.endsWith('\r'))
        line.chop(1);
    Q_EMIT lineRead(line);
}

TerminationRequests::TerminationRequests(QObject* parent) : QObject(parent)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        AppLogger::error(QStringLiteral("TerminationRequests"), QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    m_readEnd = ends[1];
    signalWriteEnd = ends[0];
    // A full pipe must not block the handler: a pending byte already says it all.
    ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    m_notifier = new QSocketNotifier(m_readEnd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationRequests::drain);

    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

TerminationRequests::~TerminationRequests()
{
    if (m_readEnd < 0)
        return;
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::close(signalWriteEnd);
    signalWriteEnd = -1;
    ::close(m_readEnd);
}

void TerminationRequests::drain()
{
    char bytes[64];
    const ssize_t count = ::read(m_readEnd, bytes, sizeof bytes);
    for (ssize_t i = 0; i < count; ++i)
        Q_EMIT requested();
}

} // namespace quorvel
