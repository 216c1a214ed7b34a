#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QString>

// Bytes this process has read so far through read(2) and the like ("rchar"
// of /proc/self/io), or -1 when the kernel does not say. Reading the file
// itself counts too, a hundred bytes or so.
inline qint64 bytesReadByProcess()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar: "))
            return line.mid(7).toLongLong();
    }
    return -1;
}

// The address a server just started in `process` announces on its first line
// of standard output, "listening on ADDRESS"; empty when it exits or stays
// silent for 10 s instead.
inline QString announcedAddress(QProcess& process)
{
    const QDeadlineTimer deadline(10000);
    QByteArray line;
    while (!line.endsWith('\n') && process.waitForReadyRead(int(deadline.remainingTime())))
        line += process.readLine();
    static const QByteArray prefix = "listening on ";
    return line.startsWith(prefix) ? QString::fromUtf8(line.mid(prefix.size()).trimmed()) : QString();
}
