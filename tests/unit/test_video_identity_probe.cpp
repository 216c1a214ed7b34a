/*
 * Checks how a file path becomes the location handed to libmpv, and how the length of a real file
 * is measured through it. Two clips of different lengths are made once, before the tests; copied
 * under awkward names, they let a measured duration tell which file was really opened. The
 * location cases compare strings alone and need no clip.
 */
#include "core/player/media_location.h"
#include "core/player/mpv_player.h"
#include "core/player/video_duration_probe.h"
#include "task_wait.h"
#include "video_clips.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvel;
using namespace std::chrono_literals;

namespace {

std::chrono::microseconds probe(const QString& path)
{
    // 8 s leaves room for the slowest case here, a file without a duration, which takes about 4 s
    // to give zero.
    return waitForTask(probeVideoDuration(path), 8s);
}

} // namespace

class TestVideoIdentityProbe : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // The two lengths must stay further apart than closeTo tolerates, or a decoy could pass for
    // the right file.
    QString m_twoSeconds;
    QString m_threeSeconds;

private Q_SLOTS:
    void initTestCase()
    {
        // libmpv needs the C numeric locale, which Qt may have replaced at startup, so this comes
        // before any engine is created.
        prepareMpvLocale();
        m_twoSeconds = makeClip(QDir(m_dir.path()), QStringLiteral("two.mkv"), 2);
        m_threeSeconds = makeClip(QDir(m_dir.path()), QStringLiteral("three.mkv"), 3);
    }

    void locationRule()
    {
        // The prefix goes before the whole path, its own leading slashes kept: "/home" gives four
        // slashes, "\\serveur" five. Only a % followed by two hex digits rules the prefix out, so
        // "50% #1" still gets it.
        const struct {
            const char* path;
            const char* location;
        } cases[] = {
            {R"(C:\Videos\Film 01.mkv)", "file:///C:/Videos/Film 01.mkv"},
            {R"(D:\a\b\c.mp4)", "file:///D:/a/b/c.mp4"},
            {R"(\\serveur\partage\film.mkv)", "file://///serveur/partage/film.mkv"},
            {R"(C:\Films\50% #1 é.mkv)", "file:///C:/Films/50% #1 é.mkv"},
            {"/home/a/film.mkv", "file:////home/a/film.mkv"},
            // libmpv would percent-decode these into other names: the path itself.
            {R"(C:\Films\100%25.mkv)", R"(C:\Films\100%25.mkv)"},
            {"/home/a/a%20b.mkv", "/home/a/a%20b.mkv"},
            {"/home/a/x%2fy%C3%A9.mkv", "/home/a/x%2fy%C3%A9.mkv"},
        };
        for (const auto& c : cases)
            QCOMPARE(mediaLocation(QString::fromUtf8(c.path)), QString::fromUtf8(c.location));
    }

    // Each name is opened as itself: a decoy named like the percent-decoded
    // form of a name holds a clip of another length.
    void awkwardNamesOpenTheRightFile()
    {
        const QDir dir(m_dir.path());
        const struct {
            const char* name;
            bool longer;
        } files[] = {
            {"a b.mkv", false},   {"a%20b.mkv", true}, {"100%.mkv", false}, {"100%25.mkv", true},
            {"50% #1.mkv", true}, {"q?x#y.mkv", true}, {"é è.mkv", true},
        };
        // "a%20b.mkv" holds 3 s and "a b.mkv" 2 s: decoded by mistake, the first would measure 2
        // s. Copying everything before the first probe puts each decoy in place whatever the order
        // of the list.
        for (const auto& f : files)
            QVERIFY(QFile::copy(f.longer ? m_threeSeconds : m_twoSeconds, dir.filePath(QString::fromUtf8(f.name))));
        for (const auto& f : files) {
            const auto duration = probe(dir.filePath(QString::fromUtf8(f.name)));
            QVERIFY2(closeTo(duration, f.longer ? 3s : 2s), f.name);
        }
    }

    void probeMeasuresAClip() { QVERIFY(closeTo(probe(m_threeSeconds), 3s)); }

    // No duration within the 40 reads: zero, after about 4 s.
    void probeGivesZeroForAFileThatIsNoVideo()
    {
        const QString path = QDir(m_dir.path()).filePath(QStringLiteral("notes.txt"));
        QFile text(path);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("Ceci n'est pas une vidéo.\n");
        // Closing flushes QFile's buffer, so the probe finds the text on disk and not an empty
        // file.
        text.close();
        QCOMPARE(probe(path), 0us);
    }
};

QTEST_GUILESS_MAIN(TestVideoIdentityProbe)
#include "test_video_identity_probe.moc"
