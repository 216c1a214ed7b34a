#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>

#include <optional>

namespace quorvel {

// Holds off the screensaver and screen blanking while wanted: through
// org.freedesktop.ScreenSaver, or the desktop portal's Inhibit where that
// service is absent. A hold is asked for once and released once, however
// often the wish changes while the desktop answers; it is released at the
// latest when the inhibitor goes.
class ScreensaverInhibitor : public QObject {
    Q_OBJECT

public:
    explicit ScreensaverInhibitor(QDBusConnection bus, QObject* parent = nullptr);
    ~ScreensaverInhibitor() override;

    void setWanted(bool wanted);
    // The desktop has granted a hold that is not released yet.
    bool isHeld() const { return m_cookie || m_portalRequest; }

private:
    void request();
    // Sends the release of the hold there is; `wait` until the bus has it.
    void release(bool wait = false);

    QDBusConnection m_bus;
    bool m_wanted = false;
    bool m_asking = false;
    // The hold there is: a screensaver cookie or the portal's request object.
    std::optional<uint> m_cookie;
    std::optional<QDBusObjectPath> m_portalRequest;
    bool m_absenceLogged = false;
};

} // namespace quorvel
