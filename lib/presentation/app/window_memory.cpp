/*
 * Carries the window's place and the nickname from one run to the next through QSettings.
 * initialPlacement gives the geometry before the window is made; the constructor then restores the
 * nickname and the maximised state and follows the window. While it runs, m_placement changes only
 * in settle, once the window's events have paused, and save writes the result back.
 */
#include "presentation/app/window_memory.h"

#include "presentation/screens/home/home_rules.h"
#include "presentation/screens/home/home_screen_state.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWindow>

#include <algorithm>

namespace quorvel {

namespace {

const QString geometryKey = QStringLiteral("window/geometry");
const QString maximizedKey = QStringLiteral("window/maximized");
const QString nicknameKey = QStringLiteral("home/nickname");

constexpr std::chrono::milliseconds settleDelay(250);

// Multiplied in 64 bits so that large sides cannot overflow int; rectangles that do not meet
// intersect to an empty one, counted as 0.
qint64 area(const QRect& rect)
{
    return rect.isEmpty() ? 0 : qint64(rect.width()) * rect.height();
}

} // namespace

QRect WindowPlacement::keptOnScreen(const QRect& saved, const QList<QRect>& available)
{
    if (available.isEmpty())
        return saved;
    const auto screen = std::max_element(available.begin(), available.end(), [&](const QRect& a, const QRect& b) {
        return area(a & saved) < area(b & saved);
    });
    const QRect& target = area(*screen & saved) > 0 ? *screen : available.first();
    // Shrinking comes first: with a window wider than the target, the upper bound would fall below
    // the lower one, which std::clamp does not allow. QRect::right() is left + width - 1, hence
    // the + 1: on a 1920-wide screen at 0, an 800-wide window saved at x 1800 moves to 1919 - 800
    // + 1 = 1120.
    QRect kept(saved.topLeft(), saved.size().boundedTo(target.size()));
    kept.moveLeft(std::clamp(kept.left(), target.left(), target.right() - kept.width() + 1));
    kept.moveTop(std::clamp(kept.top(), target.top(), target.bottom() - kept.height() + 1));
    return kept;
}

std::optional<WindowPlacement> WindowPlacement::load(const QSettings& settings)
{
    const QRect geometry = settings.value(geometryKey).toRect();
    if (!geometry.isValid())
        return std::nullopt;
    return WindowPlacement{geometry, settings.value(maximizedKey).toBool()};
}

void WindowPlacement::save(QSettings& settings) const
{
    settings.setValue(geometryKey, geometry);
    settings.setValue(maximizedKey, maximized);
}

QVariantMap WindowMemory::initialPlacement()
{
    const std::optional<WindowPlacement> saved = WindowPlacement::load(QSettings());
    if (!saved)
        return {};
    QList<QRect> available;
    for (const QScreen* screen : QGuiApplication::screens())
        available.append(screen->availableGeometry());
    const QRect kept = WindowPlacement::keptOnScreen(saved->geometry, available);
    return {{QStringLiteral("x"), kept.x()},
            {QStringLiteral("y"), kept.y()},
            {QStringLiteral("width"), kept.width()},
            {QStringLiteral("height"), kept.height()}};
}

WindowMemory::WindowMemory(QWindow& window, HomeScreenState& home, QObject* parent)
    : QObject(parent), m_window(&window), m_home(home)
{
    const QSettings settings;
    if (const QString nickname = settings.value(nicknameKey).toString(); !nickname.isEmpty())
        home.setName(nickname);
    // Read before showMaximized below, so a window that stays maximised for the whole run still
    // saves a normal geometry.
    m_placement.geometry = window.geometry();
    m_settling.setSingleShot(true);
    m_settling.setInterval(settleDelay);
    connect(&m_settling, &QTimer::timeout, this, &WindowMemory::settle);
    // Each change restarts the single-shot timer, so settle runs 250 ms after the last one, not at
    // every step of a drag.
    for (const auto changed : {&QWindow::xChanged, &QWindow::yChanged, &QWindow::widthChanged, &QWindow::heightChanged})
        connect(&window, changed, &m_settling, qOverload<>(&QTimer::start));
    connect(&window, &QWindow::windowStateChanged, &m_settling, qOverload<>(&QTimer::start));
    if (const std::optional<WindowPlacement> saved = WindowPlacement::load(settings); saved && saved->maximized) {
        m_placement.maximized = true;
        window.showMaximized();
    }
}

void WindowMemory::settle()
{
    if (!m_window)
        return;
    const Qt::WindowStates states = m_window->windowStates();
    // Full screen and minimised say nothing of how the window is left.
    if (states & (Qt::WindowFullScreen | Qt::WindowMinimized))
        return;
    m_placement.maximized = states.testFlag(Qt::WindowMaximized);
    if (!m_placement.maximized)
        m_placement.geometry = m_window->geometry();
}

void WindowMemory::save()
{
    // A change in the last 250 ms is still waiting for the timer: it is read now, or it would be
    // lost.
    if (m_settling.isActive()) {
        m_settling.stop();
        settle();
    }
    QSettings settings;
    m_placement.save(settings);
    const QString nickname = m_home.name().trimmed();
    // A name that fails the check leaves the previously stored one in place.
    if (HomeRules::nicknameError(nickname).isEmpty())
        settings.setValue(nicknameKey, nickname);
}

} // namespace quorvel
