#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace quorvel {

// The system clipboard as QML writes it; Qt Quick has no clipboard of its own.
class Clipboard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // Returns at once: the system takes the text over without confirming.
    Q_INVOKABLE static void setText(const QString& text);
};

} // namespace quorvel
