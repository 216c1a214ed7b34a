#pragma once

#include "core/utils/completion.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class QSettings;

namespace quorvel {

// Where the video dialog opens: the folder of the video chosen now (picked,
// or given on the command line); else the folder of the last video chosen,
// kept across runs while it still exists; else the user's Videos folder;
// else the home folder. The last folders used are kept too, for the places.
struct VideoFolder {
    static constexpr int recentCount = 5;

    static QString start(const QSettings& settings, const QString& chosenFile = {});
    static void remember(QSettings& settings, const QString& chosenFile);
    // The last folders used that still exist, the latest first.
    static QStringList recent(const QSettings& settings);
};

// A mounted file system as the places list sees it.
struct MountedVolume {
    QString rootPath;
    QString name;
    QByteArray fileSystemType;
};

// The places beside the dialog's file list: Home, Videos, the last folders
// used, then the drives a person keeps files on.
struct VideoPlaces {
    // Each {name, folder (a URL), icon}.
    static QVariantList list(const QSettings& settings, const QList<MountedVolume>& volumes);
    // A drive worth listing: not a system's pseudo or packaged file system,
    // and, off Windows, the root or a drive mounted for the user (under
    // /media, /run/media, /mnt or /Volumes).
    static bool isUserDrive(const MountedVolume& volume);
    static QList<MountedVolume> mountedVolumes();
};

// Asks the user for one local video file.
class VideoPicker : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("VideoPicker is an interface; use FileDialogVideoPicker")

public:
    using QObject::QObject;

    // The chosen file's full path, or nothing when the user cancelled.
    virtual QCoro::Task<std::optional<QString>> pickVideo() = 0;
};

// The desktop's file dialog as a VideoPicker: asks the view to open its
// dialog and waits for the view's answer. The folder of the chosen file is
// remembered in the user's settings.
class FileDialogVideoPicker : public VideoPicker {
    Q_OBJECT
    QML_ELEMENT
    // Where the dialog opens.
    Q_PROPERTY(QUrl folder READ folder NOTIFY folderChanged)
    // The file chosen now, whose folder the dialog opens in; empty for none.
    Q_PROPERTY(QString chosenFile READ chosenFile WRITE setChosenFile NOTIFY folderChanged)
    // The places beside the file list, read anew at each opening.
    Q_PROPERTY(QVariantList places READ places NOTIFY folderChanged)
    // The desktop has a file dialog of its own, which Qt shows: a desktop
    // portal or GTK theme on Linux, the system's on Windows and macOS. Without
    // one the view shows its own rather than Qt's plain fallback.
    Q_PROPERTY(bool nativeDialog READ nativeDialog CONSTANT)

public:
    using VideoPicker::VideoPicker;
    // A question still open is answered as cancelled.
    ~FileDialogVideoPicker() override;

    QCoro::Task<std::optional<QString>> pickVideo() override;

    QUrl folder() const;
    QString chosenFile() const { return m_chosenFile; }
    void setChosenFile(const QString& file);
    QVariantList places() const;
    static bool nativeDialog();

    // The view's answer to openRequested: the chosen file, or an empty URL
    // when the dialog was cancelled.
    Q_INVOKABLE void answer(const QUrl& file);

Q_SIGNALS:
    // The view opens its file dialog and answers through answer().
    void openRequested();
    void folderChanged();

private:
    struct Question {
        Completion answered;
        std::optional<QString> path;
    };

    // Shared with the waiting coroutine, which must not touch the picker once
    // resumed: the view may be gone by then.
    std::shared_ptr<Question> m_open;
    QString m_chosenFile;
};

} // namespace quorvel
