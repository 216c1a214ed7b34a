#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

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

// A subtitle file of one cue over the first second.
inline QString writeSubtitleFile(const QDir& dir, const QString& name, const QByteArray& text)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("1\n00:00:00,000 --> 00:00:01,000\n" + text + "\n") < 0)
        throw std::runtime_error("cannot write " + path.toStdString());
    return path;
}

// A clip as makeClip's with two sound tracks (French, then English titled
// "Commentaires") and two subtitle tracks (French, then English), and an
// external subtitle file of the same base name beside it, which the engine
// loads by itself.
inline QString makeClipWithTracks(const QDir& dir, const QString& name, int seconds)
{
    const QString base = QFileInfo(name).completeBaseName();
    const QString french = writeSubtitleFile(dir, base + QStringLiteral(".fr.tmp.srt"), "Bonjour");
    const QString english = writeSubtitleFile(dir, base + QStringLiteral(".en.tmp.srt"), "Hello");
    writeSubtitleFile(dir, base + QStringLiteral(".srt"), "À côté");
    const QString path = dir.filePath(name);
    QStringList arguments{QStringLiteral("-v"),
                          QStringLiteral("error"),
                          QStringLiteral("-y"),
                          QStringLiteral("-f"),
                          QStringLiteral("lavfi"),
                          QStringLiteral("-i"),
                          QStringLiteral("testsrc2=size=160x90:rate=10"),
                          QStringLiteral("-f"),
                          QStringLiteral("lavfi"),
                          QStringLiteral("-i"),
                          QStringLiteral("sine=frequency=440"),
                          QStringLiteral("-f"),
                          QStringLiteral("lavfi"),
                          QStringLiteral("-i"),
                          QStringLiteral("sine=frequency=880"),
                          QStringLiteral("-i"),
                          french,
                          QStringLiteral("-i"),
                          english,
                          QStringLiteral("-t"),
                          QString::number(seconds)};
    for (const char* stream : {"0:v", "1:a", "2:a", "3:s", "4:s"})
        arguments << QStringLiteral("-map") << QString::fromLatin1(stream);
    arguments << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
              << QStringLiteral("ultrafast") << QStringLiteral("-c:a") << QStringLiteral("aac")
              << QStringLiteral("-c:s") << QStringLiteral("srt") << QStringLiteral("-metadata:s:a:0")
              << QStringLiteral("language=fra") << QStringLiteral("-metadata:s:a:1") << QStringLiteral("language=eng")
              << QStringLiteral("-metadata:s:a:1") << QStringLiteral("title=Commentaires")
              << QStringLiteral("-metadata:s:s:0") << QStringLiteral("language=fra")
              << QStringLiteral("-metadata:s:s:1") << QStringLiteral("language=eng") << path;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
    if (!ffmpeg.waitForFinished(60'000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0)
        throw std::runtime_error("ffmpeg failed: " + ffmpeg.readAllStandardError().toStdString());
    QFile::remove(french);
    QFile::remove(english);
    return path;
}

// Whether a time the engine reports for such a clip matches the expected one:
// the container adds a few tens of milliseconds to the length (a 5 s clip
// reports 5.023 s), and positions land on frames 100 ms apart.
inline bool closeTo(std::chrono::microseconds reported, std::chrono::microseconds expected)
{
    return std::chrono::abs(reported - expected) <= std::chrono::milliseconds(150);
}
