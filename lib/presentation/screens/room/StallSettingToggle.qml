import QtQuick
import QtQuick.Controls
import Quorvel

// The host's choice for the room: a member whose player stalls while
// playing pauses everyone until it is ready again. Off unless chosen.
CheckBox {
    id: toggle

    // Null until the room's sync session has started.
    required property RoomReadiness readiness

    objectName: "pauseOnStallToggle"
    checked: readiness !== null && readiness.pauseOnStall
    onToggled: readiness.pauseOnStall = checked
    text: "Attendre un lecteur bloqué"
    font: AppTheme.darkTheme.bodySmall.font
    padding: 0
    spacing: 6

    indicator: Rectangle {
        x: toggle.leftPadding
        anchors.verticalCenter: parent.verticalCenter
        width: 14
        height: 14
        radius: 3
        color: toggle.checked ? AppTheme.darkTheme.primary : "transparent"
        border.width: 1.5
        border.color: toggle.checked ? AppTheme.darkTheme.primary : AppTheme.darkTheme.muted

        SvgIcon {
            anchors.centerIn: parent
            width: 10
            height: 10
            visible: toggle.checked
            name: "check"
            color: "white"
        }
    }
    FocusRing {
        targetRadius: 4
    }

    contentItem: Text {
        leftPadding: toggle.indicator.width + toggle.spacing
        verticalAlignment: Text.AlignVCenter
        text: toggle.text
        font: toggle.font
        color: AppTheme.darkTheme.muted
    }
}
