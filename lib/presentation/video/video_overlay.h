#pragma once

#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace quorvel {

// When the video view's controls are shown. The first tap shows them; a tap
// while a tap has them shown asks for play/pause and keeps them shown. A
// pointer moving over the picture shows them too, without asking anything and
// without counting as that first tap: play/pause moves the whole room, and a
// desktop user who moves the pointer to click the picture, as to any other
// place, must not start or stop it for everyone by surprise. So a click does
// the same whether or not the pointer moved before it. They hide 3 seconds
// after the last tap or move; the controls themselves do not restart that.
// Destroying the overlay cancels a pending hide.
class VideoOverlay : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)

public:
    static constexpr std::chrono::milliseconds hideDelay{3000};

    explicit VideoOverlay(QObject* parent = nullptr);

    bool shown() const { return _overlayVisible; }

    Q_INVOKABLE void tap();
    Q_INVOKABLE void pointerMoved();

Q_SIGNALS:
    void shownChanged();
    void togglePlayPauseRequested();

private:
    void _showOverlay();
    void setShown(bool shown);

    bool _overlayVisible = false;
    // Shown by a tap: the next tap toggles.
    bool _tapped = false;
    QTimer _hideTimer;
};

} // namespace quorvel
