#pragma once

#include "core/utils/completion.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace quorvel {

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
// dialog and waits for the view's answer.
class FileDialogVideoPicker : public VideoPicker {
    Q_OBJECT
    QML_ELEMENT

public:
    using VideoPicker::VideoPicker;
    // A question still open is answered as cancelled.
    ~FileDialogVideoPicker() override;

    QCoro::Task<std::optional<QString>> pickVideo() override;

    // The view's answer to openRequested: the chosen file, or an empty URL
    // when the dialog was cancelled.
    Q_INVOKABLE void answer(const QUrl& file);

Q_SIGNALS:
    // The view opens its file dialog and answers through answer().
    void openRequested();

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
