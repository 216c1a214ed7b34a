#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace quorvel {

// Puts a window full screen and gives it back as it was: maximised, or at its
// former size and place. Leaving full screen any other way (the desktop's own
// key) is told by leftElsewhere; the window is then left as the desktop put
// it. Destroyed while full screen, it gives the window back.
class WindowFullScreen : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit WindowFullScreen(QObject* parent = nullptr);
    ~WindowFullScreen() override;

    Q_PROPERTY(QWindow* window READ window WRITE setWindow NOTIFY windowChanged)
    QWindow* window() const { return m_window; }
    void setWindow(QWindow* window);

    // Full screen by enter(), until leave() or leftElsewhere.
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)
    bool active() const { return m_former.has_value(); }

    // Does nothing without a window, or when it is full screen already.
    Q_INVOKABLE void enter();
    Q_INVOKABLE void leave();

Q_SIGNALS:
    void windowChanged();
    void activeChanged();
    void leftElsewhere();

private:
    struct Former {
        Qt::WindowStates states;
        QRect geometry;
    };

    void onWindowStateChanged(Qt::WindowState state);

    QPointer<QWindow> m_window;
    std::optional<Former> m_former;
    // The window is being put back by leave(): its state changes are ours.
    bool m_restoring = false;
};

} // namespace quorvel
