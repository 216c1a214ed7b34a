import QtQuick
import Quorvel

// While a play waits for someone: who it waits for, and for the host the way
// to start without them. Sits over the bottom of the picture, clear of the
// notices at its top.
Rectangle {
    id: banner

    // Null until the room's sync session has started.
    required property RoomReadiness readiness

    objectName: "startWaitBanner"
    anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.bottom; bottomMargin: 72 }
    width: Math.min(content.implicitWidth + 32, parent.width - 32)
    height: content.implicitHeight + 16
    radius: 12
    color: Qt.rgba(0.08, 0.08, 0.12, 0.9)
    border.width: 1
    border.color: AppTheme.darkTheme.outline
    visible: readiness !== null && readiness.waitNotice !== ""

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 12

        ProgressSpinner {
            anchors.verticalCenter: parent.verticalCenter
            width: 20
            height: 20
            color: AppTheme.darkTheme.secondary
        }
        Text {
            objectName: "startWaitText"
            anchors.verticalCenter: parent.verticalCenter
            text: banner.readiness ? banner.readiness.waitNotice : ""
            textFormat: Text.PlainText
            font: AppTheme.darkTheme.bodyMedium.font
            color: "white"
        }
        DialogButton {
            objectName: "startNowButton"
            anchors.verticalCenter: parent.verticalCenter
            visible: banner.readiness !== null && banner.readiness.canStartNow
            filled: true
            fillColor: AppPalette.amber
            text: "Démarrer maintenant"
            onClicked: banner.readiness.startNow()
        }
    }
}
