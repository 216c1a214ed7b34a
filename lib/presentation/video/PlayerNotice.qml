import QtQuick
import Quorvel

// The short notice over the picture while the sound or the subtitle delay
// changes (with the level for the volume), or when a request failed.
Rectangle {
    id: notice

    required property SoundAndTracksControls controls

    objectName: "playerNotice"
    implicitWidth: Math.max(120, content.implicitWidth + 32)
    implicitHeight: content.implicitHeight + 20
    radius: 10
    color: Qt.rgba(0, 0, 0, 0.7)
    opacity: 0
    visible: opacity > 0

    Behavior on opacity { NumberAnimation { duration: 150 } }

    Connections {
        target: notice.controls
        function onNoticeShown() {
            notice.opacity = 1
            hide.restart()
        }
    }
    Timer {
        id: hide
        interval: 1500
        onTriggered: notice.opacity = 0
    }

    Column {
        id: content
        anchors.centerIn: parent
        spacing: 8

        Text {
            objectName: "playerNoticeText"
            anchors.horizontalCenter: parent.horizontalCenter
            text: notice.controls.notice
            textFormat: Text.PlainText
            font.family: AppTheme.darkTheme.bodyMedium.font.family
            font.pixelSize: 15
            color: "white"
        }
        Rectangle {
            objectName: "playerNoticeLevel"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: notice.controls.noticeLevel >= 0
            width: 140
            height: 4
            radius: 2
            color: Qt.rgba(1, 1, 1, 0.3)

            Rectangle {
                width: parent.width * Math.max(0, notice.controls.noticeLevel) / 100
                height: parent.height
                radius: 2
                color: "white"
            }
        }
    }
}
