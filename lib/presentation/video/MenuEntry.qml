import QtQuick
import QtQuick.Controls
import Quorvel

// One entry of a player's menu: its text, checked when `chosen`; Up and Down
// move through the menu, Return takes the entry.
ItemDelegate {
    id: entry

    property bool chosen: false

    width: parent ? parent.width : implicitWidth
    focusPolicy: Qt.StrongFocus
    leftPadding: 32
    topPadding: 7
    bottomPadding: 7
    Keys.onUpPressed: nextItemInFocusChain(false).forceActiveFocus()
    Keys.onDownPressed: nextItemInFocusChain(true).forceActiveFocus()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    contentItem: Text {
        text: entry.text
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.family: AppTheme.darkTheme.bodyMedium.font.family
        font.pixelSize: 14
        color: entry.chosen ? AppTheme.darkTheme.primary : AppTheme.darkTheme.onSurface
    }
    indicator: SvgIcon {
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        width: 16
        height: 16
        visible: entry.chosen
        name: "check"
        color: AppTheme.darkTheme.primary
    }
    background: Rectangle {
        radius: 6
        color: entry.down ? Qt.rgba(1, 1, 1, 0.14) : entry.hovered || entry.visualFocus ? Qt.rgba(1, 1, 1, 0.08)
                                                                                       : "transparent"
        FocusRing {
            targetRadius: parent.radius
            visible: entry.visualFocus
        }
    }
}
