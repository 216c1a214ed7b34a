#pragma once

#include <QColor>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQuickItem;
class QQuickWindow;

namespace quorvel {

// Transient floating messages, at most one per window: a new message removes
// the one shown at once instead of waiting for its time to run out.
class SnackHelper : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // context is the window, or any item in it, on which the message shows.
    Q_INVOKABLE void success(QObject* context, const QString& message);
    Q_INVOKABLE void error(QObject* context, const QString& message, int durationMs = 4000);
    // News that asks nothing of the user at once, in the main violet.
    Q_INVOKABLE void info(QObject* context, const QString& message, int durationMs = 6000);

private:
    void show(QObject* context, const QString& message, QRgb color, const QString& icon, int durationMs = 3000);

    QHash<QQuickWindow*, QPointer<QQuickItem>> shown_;
};

} // namespace quorvel
