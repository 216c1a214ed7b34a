#pragma once

#include "core/utils/completion.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class QSettings;

namespace quorvel {

// Where the video dialog opens: the folder of the last video chosen, kept
// across runs while it still exists; else the user's Videos folder; else the
// home folder.
struct VideoFolder {
    static QString start(const QSettings& settings);
    static void remember(QSettings& settings, const QString& chosenFile);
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
};

} // namespace quorvel
