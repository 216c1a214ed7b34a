#include "presentation/screens/home/video_picker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformtheme.h>

#include <utility>

namespace quorvel {

namespace {

const QString lastFolderKey = QStringLiteral("videoPicker/lastFolder");

} // namespace

QString VideoFolder::start(const QSettings& settings)
{
    const QString last = settings.value(lastFolderKey).toString();
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    return QFileInfo(videos).isDir() ? videos : QDir::homePath();
}

void VideoFolder::remember(QSettings& settings, const QString& chosenFile)
{
    settings.setValue(lastFolderKey, QFileInfo(chosenFile).absolutePath());
}

FileDialogVideoPicker::~FileDialogVideoPicker()
{
    answer({});
}

QCoro::Task<std::optional<QString>> FileDialogVideoPicker::pickVideo()
{
    answer({});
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
    return QUrl::fromLocalFile(VideoFolder::start(QSettings()));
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
    const std::shared_ptr<Question> question = std::exchange(m_open, nullptr);
    if (!question)
        return;
    if (file.isLocalFile() && !file.toLocalFile().isEmpty()) {
        question->path = file.toLocalFile();
        QSettings settings;
        VideoFolder::remember(settings, *question->path);
        Q_EMIT folderChanged();
    }
    question->answered.complete();
}

} // namespace quorvel
