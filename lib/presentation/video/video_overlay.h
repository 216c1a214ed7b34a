#pragma once

#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>

namespace quorvel {

// When the video view's controls are shown, and what a tap on the picture
// does. The first tap shows them, whether the video plays or not; a tap while
// a tap has them shown asks for play/pause and keeps them shown. A pointer
// moving over the picture shows them, without asking anything and without
// counting as that first tap: play/pause moves the whole room, and a desktop
// user who moves the pointer to click the picture, as to any other place, must
// not stop it for everyone by surprise. So a click does the same whether or
// not the pointer moved before it.
//
// A double tap toggles the full-screen page and plays or pauses nothing: the
// play/pause of a tap is asked for once the double-tap interval has passed
// without a second tap, since a pause published to the room and taken back at
// once would stop everyone's picture for nothing.
//
// The controls hide 3 seconds after the last tap or move, and stay while
// held (the keyboard is on them); the controls themselves do not restart
// that. Destroying the overlay cancels a pending hide or play/pause.
class VideoOverlay : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)

public:
    static constexpr std::chrono::milliseconds hideDelay{3000};

    explicit VideoOverlay(QObject* parent = nullptr);

    bool shown() const { return _overlayVisible; }

    // The controls stay shown while held.
    Q_PROPERTY(bool held READ held WRITE setHeld NOTIFY heldChanged)
    bool held() const { return _held; }
    void setHeld(bool held);
    // How long a tap waits for a second one, in milliseconds: the desktop's
    // double-click interval.
    Q_PROPERTY(int doubleTapInterval READ doubleTapInterval WRITE setDoubleTapInterval NOTIFY doubleTapIntervalChanged)
    int doubleTapInterval() const { return _pendingToggle.interval(); }
    void setDoubleTapInterval(int interval);

    // A tap's play/pause is waiting out the double-tap interval.
    bool togglePending() const { return _pendingToggle.isActive(); }

    Q_INVOKABLE void tap();
    // The second tap of a double tap, after its first was given to tap().
    Q_INVOKABLE void doubleTap();
    Q_INVOKABLE void pointerMoved();

Q_SIGNALS:
    void shownChanged();
    void heldChanged();
    void doubleTapIntervalChanged();
    void togglePlayPauseRequested();
    void fullScreenToggleRequested();

private:
    void _showOverlay();
    void setShown(bool shown);

    bool _overlayVisible = false;
    // Shown by a tap: the next tap toggles.
    bool _tapped = false;
    bool _held = false;
    QTimer _hideTimer;
    QTimer _pendingToggle;
};

} // namespace quorvel
