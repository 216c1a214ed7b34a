/*
 * Picks where the video dialog opens, lists the places beside it and carries one question at a
 * time to the view. pickVideo() opens a Question, signals the view and waits; answer() fills in
 * the path, stores its folder in the settings and wakes the waiter. The stored folders come back
 * through VideoFolder::start and VideoFolder::recent, which both pass over stored folders that no
 * longer exist. folderChanged stands for the places as well as the folder, so views read both anew
 * on it.
 */
#include "presentation/screens/home/video_picker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QStorageInfo>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformtheme.h>

#include <utility>

namespace quorvel {

namespace {

// One holds a single path, the other a list with the latest first.
const QString lastFolderKey = QStringLiteral("videoPicker/lastFolder");
const QString recentFoldersKey = QStringLiteral("videoPicker/recentFolders");

// File systems of the system itself, of packages and of containers, never a
// drive of the user's.
const QSet<QByteArray>& systemFileSystems()
{
    static const QSet<QByteArray> types{
        "autofs",  "binfmt_misc", "bpf",      "cgroup",      "cgroup2",         "configfs",     "debugfs",
        "devpts",  "devtmpfs",    "efivarfs", "fusectl",     "hugetlbfs",       "mqueue",       "nsfs",
        "overlay", "proc",        "pstore",   "ramfs",       "rpc_pipefs",      "securityfs",   "squashfs",
        "sysfs",   "tmpfs",       "tracefs",  "fuse.portal", "fuse.gvfsd-fuse", "fuse.snapfuse"};
    return types;
}

QVariantMap place(const QString& name, const QString& folder, const QString& icon)
{
    return {{QStringLiteral("name"), name},
            {QStringLiteral("folder"), QUrl::fromLocalFile(folder)},
            {QStringLiteral("icon"), icon}};
}

} // namespace

QString VideoFolder::start(const QSettings& settings, const QString& chosenFile)
{
    if (!chosenFile.isEmpty()) {
        const QString folder = QFileInfo(chosenFile).absolutePath();
        if (QFileInfo(folder).isDir())
            return folder;
    }
    const QString last = settings.value(lastFolderKey).toString();
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    return QFileInfo(videos).isDir() ? videos : QDir::homePath();
}

void VideoFolder::remember(QSettings& settings, const QString& chosenFile)
{
    const QString folder = QFileInfo(chosenFile).absolutePath();
    settings.setValue(lastFolderKey, folder);
    QStringList recent = settings.value(recentFoldersKey).toStringList();
    // Removing the folder before putting it in front moves a repeat instead of doubling it: with
    // A, B, C, D, E stored, choosing from C gives C, A, B, D, E, while choosing from F instead
    // gives F, A, B, C, D.
    recent.removeAll(folder);
    recent.prepend(folder);
    if (recent.size() > recentCount)
        recent.resize(recentCount);
    settings.setValue(recentFoldersKey, recent);
}

QStringList VideoFolder::recent(const QSettings& settings)
{
    QStringList recent = settings.value(recentFoldersKey).toStringList();
    // Filters only the returned list; the settings keep folders that are missing, so one on an
    // unplugged drive comes back with it.
    recent.removeIf([](const QString& folder) { return !QFileInfo(folder).isDir(); });
    return recent;
}

bool VideoPlaces::isUserDrive(const MountedVolume& volume)
{
    // Comes before the path test, so a root mounted as overlay, as in a container, is left out
    // although its path is "/".
    if (systemFileSystems().contains(volume.fileSystemType))
        return false;
#ifdef Q_OS_WIN
    return true;
#else
    const QString& root = volume.rootPath;
    // The trailing slashes demand something below the folder: "/mnt/data" passes, "/mnt" and
    // "/boot" do not.
    return root == u"/" || root.startsWith(u"/media/") || root.startsWith(u"/run/media/") ||
           root.startsWith(u"/mnt/") || root.startsWith(u"/Volumes/");
#endif
}

QList<MountedVolume> VideoPlaces::mountedVolumes()
{
    QList<MountedVolume> volumes;
    for (const QStorageInfo& storage : QStorageInfo::mountedVolumes()) {
        if (storage.isValid() && storage.isReady())
            volumes.append({storage.rootPath(), storage.name(), storage.fileSystemType()});
    }
    return volumes;
}

QVariantList VideoPlaces::list(const QSettings& settings, const QList<MountedVolume>& volumes)
{
    const QString home = QDir::homePath();
    QVariantList places{place(QStringLiteral("Dossier personnel"), home, QStringLiteral("person"))};
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    // The Videos location can be the home folder itself, which would then be listed twice.
    if (QFileInfo(videos).isDir() && QDir(videos) != QDir(home))
        places.append(place(QStringLiteral("Vidéos"), videos, QStringLiteral("video_file")));
    // A root folder such as "/" has an empty file name, so its whole path is shown.
    for (const QString& folder : VideoFolder::recent(settings))
        places.append(place(QFileInfo(folder).fileName().isEmpty() ? folder : QFileInfo(folder).fileName(), folder,
                            QStringLiteral("folder")));
    for (const MountedVolume& volume : volumes) {
        if (!isUserDrive(volume))
            continue;
        // Off Windows, an unnamed volume at "/media/usb" is shown as "usb".
        const QString name = volume.rootPath == u"/"  ? QStringLiteral("Ordinateur")
                             : !volume.name.isEmpty() ? volume.name
                                                      : QFileInfo(volume.rootPath).fileName();
        places.append(place(name, volume.rootPath, QStringLiteral("dns")));
    }
    return places;
}

FileDialogVideoPicker::~FileDialogVideoPicker()
{
    answer({});
}

QCoro::Task<std::optional<QString>> FileDialogVideoPicker::pickVideo()
{
    // Ends an earlier question as cancelled, so its coroutine is not left waiting.
    answer({});
    // The local copy of the pointer keeps the path readable after answer() has emptied m_open or
    // the picker has been destroyed.
    const auto question = std::make_shared<Question>();
    m_open = question;
    // The folder remembered may have gone since.
    Q_EMIT folderChanged();
    Q_EMIT openRequested();
    co_await question->answered;
    co_return question->path;
}

QUrl FileDialogVideoPicker::folder() const
{
    return QUrl::fromLocalFile(VideoFolder::start(QSettings(), m_chosenFile));
}

void FileDialogVideoPicker::setChosenFile(const QString& file)
{
    if (m_chosenFile == file)
        return;
    m_chosenFile = file;
    Q_EMIT folderChanged();
}

QVariantList FileDialogVideoPicker::places() const
{
    return VideoPlaces::list(QSettings(), VideoPlaces::mountedVolumes());
}

bool FileDialogVideoPicker::nativeDialog()
{
    // The test Qt Quick's FileDialog makes before it falls back to its own.
    const QPlatformTheme* theme = QGuiApplicationPrivate::platformTheme();
    return theme && theme->usePlatformNativeDialog(QPlatformTheme::FileDialog) &&
           !QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs);
}

void FileDialogVideoPicker::answer(const QUrl& file)
{
    // Emptying m_open first makes a second answer do nothing, including one made by a slot while
    // folderChanged is raised below.
    const std::shared_ptr<Question> question = std::exchange(m_open, nullptr);
    if (!question)
        return;
    if (file.isLocalFile() && !file.toLocalFile().isEmpty()) {
        question->path = file.toLocalFile();
        QSettings settings;
        VideoFolder::remember(settings, *question->path);
        Q_EMIT folderChanged();
    }
    // Comes last, as the waiting coroutine reads the path once it is let go on.
    question->answered.complete();
}

} // namespace quorvel
