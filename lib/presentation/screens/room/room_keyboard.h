#pragma once

#include "presentation/screens/room/room_keys.h"
#include "presentation/video/sound_and_tracks_controls.h"

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <chrono>

namespace quorvel {

// The room's keys in its window. A key press acts once no item wanted it: the
// focused control takes its own keys first (Space presses a focused button),
// and what it leaves reaches the window's root item, where this looks it up
// in the room's table. Nothing acts while a text field has the focus; dialogs
// and menus keep their keys. The sound's commands act on `sound`; each other
// command is asked for by its signal: the room screen's state carries out the
// room's, the screen the full screens and the help.
class RoomKeyboard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("belongs to a room screen")

public:
    explicit RoomKeyboard(QObject* parent = nullptr);
    ~RoomKeyboard() override;

    // The window whose keys are the room's, while the room is shown in it.
    Q_PROPERTY(QQuickWindow* window READ window WRITE setWindow NOTIFY windowChanged)
    QQuickWindow* window() const { return m_window; }
    void setWindow(QQuickWindow* window);

    // The player's sound and tracks, while there is a player; none before.
    Q_PROPERTY(quorvel::SoundAndTracksControls* sound READ sound WRITE setSound NOTIFY soundChanged)
    SoundAndTracksControls* sound() const { return m_sound; }
    void setSound(SoundAndTracksControls* sound);

    // The keys' help, as the overlay lists it: {keys, label}.
    Q_PROPERTY(QVariantList help READ help CONSTANT)
    QVariantList help() const { return roomKeysHelpModel(); }

    // Whether a key left over while `focus` holds the focus is the room's:
    // not while a text field takes typing.
    static bool roomTakesKeysFrom(const QQuickItem* focus);
    // Asks for the command of that key press; false when it has none.
    bool press(int key, Qt::KeyboardModifiers modifiers);

Q_SIGNALS:
    void windowChanged();
    void soundChanged();
    void playPauseRequested();
    void seekRequested(std::chrono::milliseconds step);
    void speedStepRequested(int steps);
    void fullScreenToggleRequested();
    void windowFullScreenToggleRequested();
    void chatToggleRequested();
    void helpToggleRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(bool on);

    QPointer<QQuickWindow> m_window;
    QPointer<SoundAndTracksControls> m_sound;
};

} // namespace quorvel
