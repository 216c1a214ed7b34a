#pragma once

#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace quorvel {

// When the video view's controls are shown. The first tap shows them; a tap
// while they are shown asks for play/pause and keeps them shown. A pointer
// moving over the picture shows them too, without asking anything. They hide
// 3 seconds after the last tap or move; the controls themselves do not
// restart that. Destroying the overlay cancels a pending hide.
class VideoOverlay : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)

public:
    static constexpr std::chrono::milliseconds hideDelay{3000};

    explicit VideoOverlay(QObject* parent = nullptr);

    bool shown() const { return m_shown; }

    Q_INVOKABLE void tap();
    Q_INVOKABLE void pointerMoved();

Q_SIGNALS:
    void shownChanged();
    void togglePlayPauseRequested();

private:
    void show();
    void setShown(bool shown);

    bool m_shown = false;
    QTimer m_hideTimer;
};

} // namespace quorvel
