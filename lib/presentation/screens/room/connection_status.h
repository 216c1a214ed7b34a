#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>

namespace quorvel {

class ConnectionHealth;

// What the room tells of its link to the database: a thin banner while the
// database has stopped answering, "Reconnecté" for a moment once it answers
// again, and the sync badge's "HORS LIGNE" meanwhile. The window and the
// headless face read it alike.
class ConnectionStatus : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the room screen's")
    Q_PROPERTY(bool offline READ offline NOTIFY offlineChanged)
    // Empty when the banner is hidden.
    Q_PROPERTY(QString bannerText READ bannerText NOTIFY bannerTextChanged)
    Q_PROPERTY(QColor bannerColor READ bannerColor NOTIFY bannerTextChanged)

public:
    // Long enough to be read, short enough not to linger over the room.
    static constexpr std::chrono::milliseconds reconnectedShownFor = std::chrono::seconds(3);

    explicit ConnectionStatus(ConnectionHealth& health, QObject* parent = nullptr);

    bool offline() const;
    QString bannerText() const;
    // The theme's error colour while lost, its success colour after.
    QColor bannerColor() const;

Q_SIGNALS:
    void offlineChanged();
    void bannerTextChanged();

private:
    void _onLostChanged();

    QPointer<ConnectionHealth> m_health;
    QTimer m_reconnected;
};

} // namespace quorvel
