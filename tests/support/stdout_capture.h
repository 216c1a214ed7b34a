#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <unistd.h>

// Redirects the process's standard output into a temporary file for the
// lifetime of the object, so that tests can read exactly what was printed.
// QtTest reports on standard output too: when the running test has failed,
// the captured text (with the failure's report) is replayed on release.
class StdoutCapture {
public:
    StdoutCapture()
    {
        std::fflush(stdout);
        m_file.open();
        m_saved = ::dup(STDOUT_FILENO);
        ::dup2(m_file.handle(), STDOUT_FILENO);
    }
    ~StdoutCapture() { restore(); }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Everything printed so far, as UTF-8 text.
    QString text()
    {
        std::fflush(stdout);
        m_file.seek(0);
        return QString::fromUtf8(m_file.readAll());
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
        m_saved = -1;
        if (QTest::currentTestFailed()) {
            m_file.seek(0);
            const QByteArray captured = m_file.readAll();
            std::fwrite(captured.constData(), 1, static_cast<size_t>(captured.size()), stdout);
            std::fflush(stdout);
        }
    }

    QTemporaryFile m_file;
    int m_saved = -1;
};
