import QtQuick
import Quorvel

// The violet ring around a control that holds the keyboard focus, 3 outside
// its edges; the control gives its own corner radius.
Rectangle {
    property real targetRadius: 0

    objectName: "focusRing"
    anchors.fill: parent
    anchors.margins: -3
    radius: targetRadius + 3
    color: "transparent"
    border.width: 2
    border.color: AppTheme.darkTheme.primary
    visible: parent.activeFocus
}
