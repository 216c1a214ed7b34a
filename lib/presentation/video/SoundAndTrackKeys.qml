import QtQuick
import Quorvel

// The room's keys for the sound and the subtitles: ↑/↓ the volume, m mute,
// z/x the subtitle delay. None of them acts while a text field has the
// keyboard, where they are typing.
Item {
    id: keys

    property SoundAndTracksControls controls: null

    readonly property Item _focused: Window.activeFocusItem
    readonly property bool _typing: _focused !== null && (_focused instanceof TextInput || _focused instanceof TextEdit)
    readonly property bool _active: controls !== null && !_typing

    Shortcut { sequence: "Up"; enabled: keys._active; onActivated: keys.controls.stepVolume(1) }
    Shortcut { sequence: "Down"; enabled: keys._active; onActivated: keys.controls.stepVolume(-1) }
    Shortcut { sequence: "M"; enabled: keys._active; onActivated: keys.controls.toggleMute() }
    Shortcut { sequence: "Z"; enabled: keys._active; onActivated: keys.controls.shiftSubtitleDelay(-1) }
    Shortcut { sequence: "X"; enabled: keys._active; onActivated: keys.controls.shiftSubtitleDelay(1) }
}
