#include "presentation/screens/room/room_keyboard.h"

#include <QKeyEvent>
#include <QQuickItem>

namespace quorvel {

namespace {

// Lets a std::visit take one lambda per kind of command.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

} // namespace

RoomKeyboard::RoomKeyboard(QObject* parent) : QObject(parent) {}

RoomKeyboard::~RoomKeyboard()
{
    watch(false);
}

void RoomKeyboard::setWindow(QQuickWindow* window)
{
    if (m_window == window)
        return;
    watch(false);
    m_window = window;
    watch(true);
    Q_EMIT windowChanged();
}

void RoomKeyboard::setSound(SoundAndTracksControls* sound)
{
    if (m_sound == sound)
        return;
    m_sound = sound;
    Q_EMIT soundChanged();
}

void RoomKeyboard::watch(bool on)
{
    if (!m_window)
        return;
    // The root item sees a key press once every item on the way up from the
    // focused one has let it go.
    if (on)
        m_window->contentItem()->installEventFilter(this);
    else
        m_window->contentItem()->removeEventFilter(this);
}

bool RoomKeyboard::roomTakesKeysFrom(const QQuickItem* focus)
{
    // A text field lets go of some keys (an arrow at the end of its text),
    // which are still not the room's. Dialogs and menus keep every key.
    return !focus || !focus->flags().testFlag(QQuickItem::ItemAcceptsInputMethod);
}

bool RoomKeyboard::press(int key, Qt::KeyboardModifiers modifiers)
{
    const std::optional<RoomCommand> command = roomCommandFor(key, modifiers);
    if (!command)
        return false;
    std::visit(Overloaded{
                   [this](room_command::PlayPause) { Q_EMIT playPauseRequested(); },
                   [this](room_command::SeekBy seek) { Q_EMIT seekRequested(seek.step); },
                   [this](room_command::StepSpeed speed) { Q_EMIT speedStepRequested(speed.steps); },
                   [this](room_command::ToggleFullScreen) { Q_EMIT fullScreenToggleRequested(); },
                   [this](room_command::ToggleWindowFullScreen) { Q_EMIT windowFullScreenToggleRequested(); },
                   [this](room_command::ToggleChat) { Q_EMIT chatToggleRequested(); },
                   [this](room_command::ToggleHelp) { Q_EMIT helpToggleRequested(); },
                   [this](room_command::StepVolume volume) {
                       if (m_sound)
                           m_sound->stepVolume(volume.steps);
                   },
                   [this](room_command::ToggleMute) {
                       if (m_sound)
                           m_sound->toggleMute();
                   },
                   [this](room_command::ShiftSubtitleDelay delay) {
                       if (m_sound)
                           m_sound->shiftSubtitleDelay(delay.steps);
                   },
               },
               *command);
    return true;
}

bool RoomKeyboard::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || !m_window || watched != m_window->contentItem())
        return false;
    if (!roomTakesKeysFrom(m_window->activeFocusItem()))
        return false;
    const auto* keyEvent = static_cast<QKeyEvent*>(event);
    return press(keyEvent->key(), keyEvent->modifiers());
}

} // namespace quorvel
