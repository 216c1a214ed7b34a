/*
 * Asks the desktop over D-Bus to keep the screen on, and gives that hold back. setWanted() records
 * the wish and starts request() or release(). A request is asynchronous: m_asking covers the wait,
 * and the answer stores either a cookie or a portal request, then checks the wish again. release()
 * empties whichever is stored and sends the matching call.
 */
#include "presentation/desktop/screensaver_inhibitor.h"

#include "core/utils/app_logger.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringBuilder>
#include <QVariantMap>

namespace quorvel {

namespace {

const QString screenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
const QString screenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString portal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString reason = QStringLiteral("Lecture d'une vidéo");
// The portal's flag for "the session is not idle".
constexpr uint idleFlag = 8;

} // namespace

ScreensaverInhibitor::ScreensaverInhibitor(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(std::move(bus))
{}

ScreensaverInhibitor::~ScreensaverInhibitor()
{
    // Waits for the answer, which can block for up to two seconds if a hold exists; without one it
    // returns at once.
    release(true);
}

void ScreensaverInhibitor::setWanted(bool wanted)
{
    if (m_wanted == wanted)
        return;
    m_wanted = wanted;
    // While asking, the answer decides: a hold no longer wanted is given back.
    if (m_asking)
        return;
    if (wanted)
        request();
    else
        release();
}

void ScreensaverInhibitor::request()
{
    // Null when the bus is not connected, which then counts as having neither service.
    const QDBusConnectionInterface* names = m_bus.interface();
    QDBusMessage call;
    bool viaPortal = false;
    // The screensaver service is preferred; the portal is asked only when that name is not on the
    // bus.
    if (names && names->isServiceRegistered(screenSaver)) {
        call = QDBusMessage::createMethodCall(screenSaver, screenSaverPath, screenSaver, QStringLiteral("Inhibit"));
        call << QStringLiteral("Quorvel") << reason;
    } else if (names && names->isServiceRegistered(portal)) {
        // Remembered for the answer, whose type depends on the service: an object path from the
        // portal, a number from the screensaver.
        viaPortal = true;
        call =
            QDBusMessage::createMethodCall(portal, QStringLiteral("/org/freedesktop/portal/desktop"),
                                           QStringLiteral("org.freedesktop.portal.Inhibit"), QStringLiteral("Inhibit"));
        call << QString() << idleFlag << QVariantMap{{QStringLiteral("reason"), reason}};
    } else {
        // Logged once in the object's life. m_asking stays false here, so a later wish looks for
        // the services again.
        if (!std::exchange(m_absenceLogged, true))
            AppLogger::info(QStringLiteral("Économiseur d'écran : aucun service pour le suspendre"));
        return;
    }
    m_asking = true;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    // The watcher and the connection both belong to this object, so the answer cannot run on it
    // once it is gone.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, viaPortal](QDBusPendingCallWatcher* answer) {
        answer->deleteLater();
        m_asking = false;
        // No hold is stored and the wish stays as it was: the next request comes when it goes to
        // false and back to true.
        if (answer->isError()) {
            AppLogger::warning(u"Économiseur d'écran non suspendu : " % answer->error().message());
            return;
        }
        if (viaPortal)
            m_portalRequest = QDBusPendingReply<QDBusObjectPath>(*answer).value();
        else
            m_cookie = QDBusPendingReply<uint>(*answer).value();
        // If the wish went from true to false while waiting, the hold just stored is given back
        // here; if it went on to true again, it is kept.
        if (!m_wanted)
            release();
    });
}

void ScreensaverInhibitor::release(bool wait)
{
    QDBusMessage call;
    // Emptied before the call is sent, so a second release() finds nothing and isHeld() is false
    // at once.
    if (const std::optional<uint> cookie = std::exchange(m_cookie, std::nullopt)) {
        call = QDBusMessage::createMethodCall(screenSaver, screenSaverPath, screenSaver, QStringLiteral("UnInhibit"));
        call << *cookie;
    } else if (const std::optional<QDBusObjectPath> request = std::exchange(m_portalRequest, std::nullopt)) {
        // The portal has no cookie: its hold ends by closing the request object it returned.
        call = QDBusMessage::createMethodCall(portal, request->path(), QStringLiteral("org.freedesktop.portal.Request"),
                                              QStringLiteral("Close"));
    } else {
        return;
    }
    // On the way out the process may end before a queued message leaves.
    if (wait)
        m_bus.call(call, QDBus::Block, 2000);
    else
        m_bus.asyncCall(call);
}

} // namespace quorvel
