#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QVariantMap>

#include <optional>

class QSettings;
class QWindow;

namespace quorvel {

class HomeScreenState;

// Where the window was: its normal geometry (neither maximised nor full
// screen) and whether it was maximised.
struct WindowPlacement {
    QRect geometry;
    bool maximized = false;

    // `saved` moved, and shrunk where it is larger, to lie whole on the
    // available area it overlaps most (the first when it overlaps none):
    // a screen that shrank or went away leaves no window out of reach.
    static QRect keptOnScreen(const QRect& saved, const QList<QRect>& available);

    static std::optional<WindowPlacement> load(const QSettings& settings);
    void save(QSettings& settings) const;
};

// What the window keeps from one run to the next in the user's settings:
// the nickname, and where the window was. Follows the window from its start
// and saves when told, the nickname only when it passes the form's check.
class WindowMemory : public QObject {
    Q_OBJECT

public:
    // The window's initial properties that put it back where it was, on the
    // screens there are now; none the first time.
    static QVariantMap initialPlacement();

    // Fills the nickname in, maximises the window if it was, and follows it.
    WindowMemory(QWindow& window, HomeScreenState& home, QObject* parent = nullptr);

    WindowPlacement placement() const { return m_placement; }
    void save();

private:
    // Geometry and state arrive as separate events; the normal geometry is
    // read once they have settled, so a maximised one is never taken for it.
    void settle();

    QPointer<QWindow> m_window;
    HomeScreenState& m_home;
    WindowPlacement m_placement;
    QTimer m_settling;
};

} // namespace quorvel
