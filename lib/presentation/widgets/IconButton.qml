import QtQuick
import QtQuick.Controls
import Quorvel

// An icon with the usual 8 of padding around it and no background; white
// unless told otherwise.
AbstractButton {
    id: button

    property string iconName
    property int iconSize: 24
    property color iconColor: "white"

    padding: 8
    implicitWidth: iconSize + leftPadding + rightPadding
    implicitHeight: iconSize + topPadding + bottomPadding
    contentItem: SvgIcon {
        name: button.iconName
        color: button.iconColor
    }
}
