/*
 * Turns the health object's lost flag into a banner text and colour. The single-shot timer doubles
 * as state: while it runs, the link counts as just restored. A loss wins over it in both text and
 * colour.
 */
#include "presentation/screens/room/connection_status.h"

#include "core/constants/app_theme.h"
#include "core/database/connection_health.h"

namespace quorvel {

ConnectionStatus::ConnectionStatus(ConnectionHealth& health, QObject* parent) : QObject(parent), m_health(&health)
{
    m_reconnected.setSingleShot(true);
    connect(&m_reconnected, &QTimer::timeout, this, &ConnectionStatus::bannerTextChanged);
    connect(&health, &ConnectionHealth::lostChanged, this, &ConnectionStatus::_onLostChanged);
}

bool ConnectionStatus::offline() const
{
    return m_health && m_health->isLost();
}

QString ConnectionStatus::bannerText() const
{
    if (offline())
        return QStringLiteral("Connexion perdue — reconnexion…");
    if (m_reconnected.isActive())
        return QStringLiteral("Reconnecté");
    return {};
}

QColor ConnectionStatus::bannerColor() const
{
    return QColor::fromRgba(offline() ? palette::red : palette::green);
}

void ConnectionStatus::_onLostChanged()
{
    // The timer is set before the signals, since their readers look at isActive().
    if (offline())
        m_reconnected.stop();
    else
        m_reconnected.start(reconnectedShownFor);
    Q_EMIT offlineChanged();
    Q_EMIT bannerTextChanged();
}

} // namespace quorvel
