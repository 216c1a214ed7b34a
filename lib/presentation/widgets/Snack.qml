import QtQuick
import Quorvel

// One floating transient message; SnackHelper creates it in its area (the
// window's root item unless the screen names one clear of its controls) and
// removes it early when another message comes. It sits centred near the top
// of the area, as wide as its text needs up to a bound, so clicks beside it
// reach what lies there.
Rectangle {
    id: snack

    required property string message
    required property color accent
    required property string icon

    readonly property int maxWidth: 480
    readonly property int margin: 16
    readonly property int padding: 16
    // The icon and its gap; none for a message that carries its own mark.
    readonly property real markWidth: glyph.visible ? glyph.width + content.spacing : 0

    objectName: "snack"
    // The area is its parent until the area itself goes away.
    width: parent ? Math.min(maxWidth, parent.width - 2 * margin,
                             markWidth + messageText.implicitWidth + 2 * padding)
                  : 0
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: margin
    z: 1000
    height: content.implicitHeight + 28
    radius: AppTheme.darkTheme.snackRadius
    color: AppTheme.darkTheme.fieldFill
    border.width: 1
    border.color: Qt.rgba(1, 1, 1, 0.08)

    NumberAnimation on opacity { from: 0; to: 1; duration: 150 }

    Row {
        id: content
        anchors.verticalCenter: parent.verticalCenter
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: snack.padding
        anchors.rightMargin: snack.padding
        spacing: 12

        SvgIcon {
            id: glyph
            objectName: "snackIcon"
            visible: snack.icon !== ""
            width: 20
            height: 20
            anchors.verticalCenter: parent.verticalCenter
            name: snack.icon
            color: snack.accent
        }
        Text {
            id: messageText
            objectName: "snackText"
            width: content.width - snack.markWidth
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
