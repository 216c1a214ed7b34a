#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace quorvel {

// The room screen's display rules, in one place its layout binds to.
class RoomScreenRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // The layout for the width the screen's body has: desktop strictly above 768.
    Q_INVOKABLE static bool usesDesktopLayout(qreal bodyWidth);
    // The info bar's role text and its colour.
    Q_INVOKABLE static QString roleText(bool isHost);
    Q_INVOKABLE static QColor roleColor(bool isHost);
    // "Drift: +1.5s" style text once the drift exceeds half a second, else empty.
    Q_INVOKABLE static QString driftText(qint64 driftMs);
    // Red beyond two seconds of drift, grey below.
    Q_INVOKABLE static QColor driftColor(qint64 driftMs);
};

} // namespace quorvel
