#include "presentation/screens/home/home_rules.h"
#include "presentation/screens/home/path_completion.h"
#include "presentation/screens/home/video_picker.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvel;

namespace {

bool touch(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

} // namespace

// The rules of the application's own file dialog: completing a typed path,
// what Enter makes of it, the places beside the list and where it opens.
class TestFileDialogRules : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_home;
    QString m_root;

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("HOME", m_home.path().toUtf8());
        QStandardPaths::setTestModeEnabled(true);
        // films/ holds what a person keeps beside their videos.
        const QDir home(m_home.path());
        QVERIFY(home.mkpath(QStringLiteral("films/Séries")));
        QVERIFY(home.mkpath(QStringLiteral("films/fichiers")));
        QVERIFY(home.mkpath(QStringLiteral("films/.cache")));
        for (const char* name : {"Film.mkv", "film 2.MP4", "filmographie.txt", "clip.avi", ".caché.mkv", "fin.webm"})
            QVERIFY(touch(home.filePath(QStringLiteral("films/") + QString::fromUtf8(name))));
        m_root = home.filePath(QStringLiteral("films"));
    }

    // Folders first, then video files, under the typed start, case aside;
    // the text typed up to its folder is kept as it was typed.
    void completionsOfATypedPath()
    {
        const QStringList patterns = HomeRules::videoPatterns();
        const QString root = m_root;
        const struct {
            QString typed;
            QString folder;
            QStringList completions;
        } cases[] = {
            {root + u"/fi",
             {},
             {root + u"/fichiers/", root + u"/film 2.MP4", root + u"/Film.mkv", root + u"/fin.webm"}},
            {root + u"/FIL", {}, {root + u"/film 2.MP4", root + u"/Film.mkv"}},
            // Relative to the folder shown; a folder's completion goes on inside.
            {QStringLiteral("s"), root, {QStringLiteral("Séries/")}},
            {QStringLiteral("films/c"), m_home.path(), {QStringLiteral("films/clip.avi")}},
            {QStringLiteral("~/films/cl"), {}, {QStringLiteral("~/films/clip.avi")}},
            // A folder typed whole lists what it holds; hidden entries only when asked for.
            {root + u'/',
             {},
             {root + u"/fichiers/", root + u"/Séries/", root + u"/clip.avi", root + u"/film 2.MP4", root + u"/Film.mkv",
              root + u"/fin.webm"}},
            {root + u"/.", {}, {root + u"/.cache/", root + u"/.caché.mkv"}},
            {root + u"/x", {}, {}},
            {root + u"/nowhere/f", {}, {}},
        };
        for (const auto& c : cases)
            QCOMPARE(pathCompletions(c.typed, c.folder, patterns, 20), c.completions);
        // Only the first ones are offered.
        QCOMPARE(pathCompletions(root + u'/', {}, patterns, 2),
                 (QStringList{root + u"/fichiers/", root + u"/Séries/"}));
    }

    // Enter opens a folder, takes a file, and names what is not there.
    void whatEnterMakesOfATypedPath()
    {
        const struct {
            QString typed;
            TypedPath::Kind kind;
            QString path;
        } cases[] = {
            {m_root, TypedPath::Kind::Folder, m_root},
            {QStringLiteral("  ~/films/Séries/ "), TypedPath::Kind::Folder, m_root + u"/Séries"},
            {QStringLiteral("Film.mkv"), TypedPath::Kind::File, m_root + u"/Film.mkv"},
            {QStringLiteral("../films/./fin.webm"), TypedPath::Kind::File, m_root + u"/fin.webm"},
            {QStringLiteral("Filmm.mkv"), TypedPath::Kind::Missing, m_root + u"/Filmm.mkv"},
        };
        for (const auto& c : cases) {
            const TypedPath path = TypedPath::resolve(c.typed, m_root);
            QCOMPARE(path.kind, c.kind);
            QCOMPARE(path.path, c.path);
        }
        QCOMPARE(TypedPath::missingText(QStringLiteral(" /films/b.mkv ")),
                 QStringLiteral("Ce chemin n'existe pas : /films/b.mkv"));
    }

    // The drives a person keeps files on, not the system's own mounts.
    void drivesWorthListing()
    {
        const struct {
            MountedVolume volume;
            bool listed;
        } cases[] = {
            {{QStringLiteral("/"), {}, "ext4"}, true},
            {{QStringLiteral("/media/lea/USB"), QStringLiteral("USB"), "vfat"}, true},
            {{QStringLiteral("/run/media/lea/Films"), QStringLiteral("Films"), "exfat"}, true},
            {{QStringLiteral("/mnt/nas"), {}, "nfs4"}, true},
            {{QStringLiteral("/boot/efi"), {}, "vfat"}, false},
            {{QStringLiteral("/home"), {}, "ext4"}, false},
            {{QStringLiteral("/"), {}, "overlay"}, false},
            {{QStringLiteral("/mnt/ram"), {}, "tmpfs"}, false},
            {{QStringLiteral("/run/user/1000"), {}, "tmpfs"}, false},
            {{QStringLiteral("/snap/core/1"), {}, "squashfs"}, false},
            {{QStringLiteral("/proc"), {}, "proc"}, false},
        };
        for (const auto& c : cases)
            QVERIFY2(VideoPlaces::isUserDrive(c.volume) == c.listed, qPrintable(c.volume.rootPath));
    }

    // Home, Videos, the last five folders used that still exist, then the drives.
    void thePlaces()
    {
        QSettings settings;
        settings.clear();
        const QDir home(m_home.path());
        QVERIFY(home.mkpath(QStringLiteral("Videos")));
        QStringList used;
        for (int i = 1; i <= 7; ++i) {
            const QString folder = home.filePath(QStringLiteral("used/%1").arg(i));
            QVERIFY(home.mkpath(folder));
            VideoFolder::remember(settings, folder + u"/a.mkv");
        }
        // Used again, it comes first once more, not twice.
        VideoFolder::remember(settings, home.filePath(QStringLiteral("used/5/b.mkv")));
        QVERIFY(QDir(home.filePath(QStringLiteral("used/6"))).removeRecursively());
        const QVariantList places =
            VideoPlaces::list(settings, {{QStringLiteral("/"), {}, "ext4"},
                                         {QStringLiteral("/media/lea/USB"), QStringLiteral("USB"), "vfat"},
                                         {QStringLiteral("/dev"), {}, "devtmpfs"}});
        QStringList shown;
        for (const QVariant& place : places)
            shown.append(place.toMap().value(QStringLiteral("name")).toString() + u' ' +
                         place.toMap().value(QStringLiteral("folder")).toUrl().toLocalFile());
        QStringList expected{QStringLiteral("Dossier personnel ") + m_home.path(),
                             QStringLiteral("Vidéos ") + home.filePath(QStringLiteral("Videos"))};
        for (const int i : {5, 7, 4, 3})
            expected.append(QStringLiteral("%1 %2").arg(i).arg(home.filePath(QStringLiteral("used/%1").arg(i))));
        expected.append(QStringLiteral("Ordinateur /"));
        expected.append(QStringLiteral("USB /media/lea/USB"));
        QCOMPARE(shown, expected);
        QVERIFY(QDir(home.filePath(QStringLiteral("Videos"))).removeRecursively());
    }

    // The folder of the file chosen now comes before the last one used.
    void theDialogOpensBesideTheChosenFile()
    {
        QSettings settings;
        settings.clear();
        VideoFolder::remember(settings, m_root + u"/Séries/e1.mkv");
        QCOMPARE(VideoFolder::start(settings), m_root + u"/Séries");
        QCOMPARE(VideoFolder::start(settings, m_root + u"/Film.mkv"), m_root);
        // A chosen file whose folder has gone leaves the last one used.
        QCOMPARE(VideoFolder::start(settings, m_home.path() + u"/gone/Film.mkv"), m_root + u"/Séries");
        FileDialogVideoPicker picker;
        picker.setChosenFile(m_root + u"/Film.mkv");
        QCOMPARE(picker.folder().toLocalFile(), m_root);
    }
};

QTEST_GUILESS_MAIN(TestFileDialogRules)
#include "test_file_dialog_rules.moc"
