import QtQuick
import QtQuick.Controls
import Quorvel

// A white icon with the usual 8 of padding around it and no background.
AbstractButton {
    id: button

    property string iconName
    property int iconSize: 24

    padding: 8
    implicitWidth: iconSize + leftPadding + rightPadding
    implicitHeight: iconSize + topPadding + bottomPadding
    contentItem: SvgIcon {
        name: button.iconName
        color: "white"
    }
}
