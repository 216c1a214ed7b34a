/*
 * Shows room news as one bubble that is replaced rather than stacked, through the notification
 * service on D-Bus. add gathers the texts and has show called, at once or when the m_gap timer
 * ends; show sends Notify and keeps the id from the reply in m_shownId, so that the next call
 * replaces that bubble. The texts pile up until clear, so a bubble counts everything since then,
 * not just the latest pieces.
 */
#include "presentation/desktop/desktop_notifications.h"

#include "core/utils/app_logger.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringBuilder>
#include <QVariantMap>

namespace quorvel {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
// The action a click on the bubble itself invokes.
const QString defaultAction = QStringLiteral("default");

} // namespace

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QString title, Options options, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_title(std::move(title)), m_options(options)
{
    m_gap.setSingleShot(true);
    m_gap.setInterval(m_options.gap);
    connect(&m_gap, &QTimer::timeout, this, [this] {
        if (m_waiting)
            show();
    });
    m_bus.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(service, path, interface, QStringLiteral("NotificationClosed"), this, SLOT(onClosed(uint, uint)));
}

// With the default gap of 5000 ms, a message at 0 s shows its own text, two more at 1 s and 2 s
// wait, and at 5 s the bubble becomes "3 nouveaux messages". That showing starts a new gap, so a
// piece at 7 s waits until 10 s.
void DesktopNotifications::add(const QString& text, bool chatLine)
{
    m_texts.append(text);
    m_allChatLines = m_allChatLines && chatLine;
    m_waiting = true;
    if (!m_gap.isActive())
        show();
}

void DesktopNotifications::clear()
{
    m_texts.clear();
    m_allChatLines = true;
    m_waiting = false;
    // The id is zeroed before the call, so the NotificationClosed that follows matches nothing.
    // The gap timer keeps running: a piece added right after still waits for its end.
    if (const uint shown = std::exchange(m_shownId, 0)) {
        QDBusMessage close =
            QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("CloseNotification"));
        close << shown;
        m_bus.asyncCall(close);
    }
}

QString DesktopNotifications::body(const QStringList& texts, bool allChatLines)
{
    if (texts.size() == 1)
        return texts.first();
    const QString count = QString::number(texts.size());
    if (allChatLines)
        return count % u" nouveaux messages";
    return count % u" nouveautés dans la salle";
}

void DesktopNotifications::show()
{
    m_waiting = false;
    m_gap.start();
    QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("org.quorvel.Quorvel")},
                      {QStringLiteral("category"), QStringLiteral("im.received")}};
    if (m_options.sound)
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    QDBusMessage notify = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    // m_shownId names the bubble to replace, 0 asking for a new one; the final -1 leaves the
    // display time to the service.
    notify << QStringLiteral("Quorvel") << m_shownId << QStringLiteral("org.quorvel.Quorvel") << m_title
           << body(m_texts, m_allChatLines) << QStringList{defaultAction, QStringLiteral("Ouvrir")} << hints
           << qint32(-1);
    // The watcher is a child of this object, so a reply that comes after its destruction calls
    // nothing.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(notify), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<uint> reply = *call;
        if (reply.isError()) {
            // A desktop without notifications is no fault: said once, quietly.
            if (std::exchange(m_unavailableLogged, true))
                return;
            if (reply.error().type() == QDBusError::ServiceUnknown)
                AppLogger::info(QStringLiteral("Notifications de bureau : aucun service pour les afficher"));
            else
                AppLogger::warning(u"Notifications de bureau indisponibles : " % reply.error().message());
            return;
        }
        // Seen meanwhile: the bubble stands alone, the next news makes its own.
        if (!m_texts.isEmpty())
            m_shownId = reply.value();
    });
}

void DesktopNotifications::onActionInvoked(uint id, const QString& action)
{
    // The service's signals also tell of other applications' bubbles, hence the check of the id.
    if (id != 0 && id == m_shownId && action == defaultAction)
        Q_EMIT activated();
}

// m_texts stays as it is, so the next bubble's count includes the pieces of the closed one.
void DesktopNotifications::onClosed(uint id, uint)
{
    // A closed bubble cannot be replaced: the news that follows opens another.
    if (id != 0 && id == m_shownId)
        m_shownId = 0;
}

} // namespace quorvel
