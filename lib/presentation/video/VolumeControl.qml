import QtQuick
import QtQuick.Controls
import Quorvel

// The mute button and, where the view is wide enough, the volume slider of a
// video view. Both show the player's own level.
Row {
    id: volume

    required property SoundAndTracksControls controls
    property bool showSlider: true

    spacing: 0

    IconButton {
        id: muteButton
        objectName: "muteButton"
        anchors.verticalCenter: parent.verticalCenter
        iconSize: 22
        iconName: volume.controls.muted || volume.controls.volume === 0 ? "volume_off"
                  : volume.controls.volume < 50 ? "volume_down" : "volume_up"
        tip: volume.controls.muted ? "Rétablir le son (m)" : "Couper le son (m)"
        onClicked: volume.controls.toggleMute()
    }

    Slider {
        id: slider
        objectName: "volumeSlider"
        anchors.verticalCenter: parent.verticalCenter
        visible: volume.showSlider
        width: 96
        from: 0
        to: 100
        stepSize: 1
        value: volume.controls.volume
        focusPolicy: Qt.TabFocus
        onMoved: volume.controls.setVolume(Math.round(value))

        background: Rectangle {
            x: slider.leftPadding
            y: slider.topPadding + (slider.availableHeight - height) / 2
            width: slider.availableWidth
            height: 4
            radius: 2
            color: Qt.rgba(1, 1, 1, 0.3)

            Rectangle {
                width: slider.visualPosition * parent.width
                height: parent.height
                radius: 2
                color: volume.controls.muted ? Qt.rgba(1, 1, 1, 0.5) : "white"
            }
        }
        handle: Rectangle {
            x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
            y: slider.topPadding + (slider.availableHeight - height) / 2
            width: 12
            height: 12
            radius: 6
            color: "white"

            FocusRing {
                targetRadius: parent.radius
                visible: slider.visualFocus
            }
        }
    }
}
