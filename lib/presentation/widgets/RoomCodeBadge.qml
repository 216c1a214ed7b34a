import QtQuick
import Quorvel

// The room code; a tap anywhere on it, or Space or Enter while it holds the
// keyboard, copies the code and confirms.
Rectangle {
    id: badge

    property string code

    function copy() {
        Clipboard.setText(badge.code)
        SnackHelper.success(badge, WidgetRules.codeCopied(badge.code))
    }

    readonly property color tint: AppPalette.lightViolet
    readonly property color base: AppTheme.darkTheme.primary

    implicitWidth: content.implicitWidth + 24
    implicitHeight: content.implicitHeight + 12
    radius: 8
    color: Qt.rgba(base.r, base.g, base.b, 0.15)
    border.width: 1
    border.color: Qt.rgba(base.r, base.g, base.b, 0.4)
    activeFocusOnTab: true
    Keys.onSpacePressed: copy()
    Keys.onReturnPressed: copy()
    Keys.onEnterPressed: copy()

    FocusRing { targetRadius: badge.radius }

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 6

        Text {
            objectName: "codeText"
            anchors.verticalCenter: parent.verticalCenter
            text: badge.code
            textFormat: Text.PlainText
            font.family: "monospace"
            font.pixelSize: 16
            font.bold: true
            font.letterSpacing: 2
            color: badge.tint
        }
        SvgIcon {
            anchors.verticalCenter: parent.verticalCenter
            width: 14
            height: 14
            name: "content_copy"
            color: badge.tint
        }
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: badge.copy()
    }
}
