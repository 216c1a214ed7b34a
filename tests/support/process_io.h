#pragma once

#include <QByteArray>
#include <QFile>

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
