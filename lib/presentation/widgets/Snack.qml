import QtQuick
import Quorvel

// One floating transient message; SnackHelper creates it on a window's root
// item and removes it early when another message comes.
Rectangle {
    id: snack

    required property string message
    required property color accent
    required property string icon

    objectName: "snack"
    // The window's root item is its parent until the window itself goes away.
    anchors.left: parent ? parent.left : undefined
    anchors.right: parent ? parent.right : undefined
    anchors.bottom: parent ? parent.bottom : undefined
    anchors.margins: 16
    z: 1000
    height: content.implicitHeight + 28
    radius: AppTheme.darkTheme.snackRadius
    color: AppTheme.darkTheme.fieldFill
    border.width: 1
    border.color: Qt.rgba(1, 1, 1, 0.04)

    NumberAnimation on opacity { from: 0; to: 1; duration: 150 }

    Row {
        id: content
        anchors.verticalCenter: parent.verticalCenter
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 12

        SvgIcon {
            id: glyph
            width: 20
            height: 20
            anchors.verticalCenter: parent.verticalCenter
            name: snack.icon
            color: snack.accent
        }
        Text {
            objectName: "snackText"
            width: content.width - glyph.width - content.spacing
            anchors.verticalCenter: parent.verticalCenter
            text: snack.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: AppTheme.darkTheme.snackText.font
            color: AppTheme.darkTheme.snackText.color
        }
    }

    // Taps on the message stay on it, as on any floating surface.
    MouseArea {
        anchors.fill: parent
    }
}
