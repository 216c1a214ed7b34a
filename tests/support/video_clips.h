#pragma once

#include <QDir>
#include <QProcess>
#include <QString>

#include <chrono>
#include <stdexcept>

// Makes a small H.264 + AAC Matroska clip of `seconds` with ffmpeg's test
// sources (a running timestamp burnt into the picture, a sine tone), of
// `size` pixels at `rate` frames per second.
inline QString makeClip(const QDir& dir, const QString& name, int seconds,
                        const QString& size = QStringLiteral("160x90"), int rate = 10)
{
    const QString path = dir.filePath(name);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"),
                                            QStringLiteral("error"),
                                            QStringLiteral("-y"),
                                            QStringLiteral("-f"),
                                            QStringLiteral("lavfi"),
                                            QStringLiteral("-i"),
                                            QString(u"testsrc2=size=" % size % u":rate=" % QString::number(rate)),
                                            QStringLiteral("-f"),
                                            QStringLiteral("lavfi"),
                                            QStringLiteral("-i"),
                                            QStringLiteral("sine"),
                                            QStringLiteral("-t"),
                                            QString::number(seconds),
                                            QStringLiteral("-c:v"),
                                            QStringLiteral("libx264"),
                                            QStringLiteral("-preset"),
                                            QStringLiteral("ultrafast"),
                                            QStringLiteral("-c:a"),
                                            QStringLiteral("aac"),
                                            path});
    if (!ffmpeg.waitForFinished(60'000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0)
        throw std::runtime_error("ffmpeg failed: " + ffmpeg.readAllStandardError().toStdString());
    return path;
}

// Whether a time the engine reports for such a clip matches the expected one:
// the container adds a few tens of milliseconds to the length (a 5 s clip
// reports 5.023 s), and positions land on frames 100 ms apart.
inline bool closeTo(std::chrono::microseconds reported, std::chrono::microseconds expected)
{
    return std::chrono::abs(reported - expected) <= std::chrono::milliseconds(150);
}
