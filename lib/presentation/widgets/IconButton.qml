import QtQuick
import QtQuick.Controls
import Quorvel

// An icon with the usual 8 of padding around it, white unless told otherwise;
// a round wash shows hover and press, a ring the keyboard focus, and `tip`,
// when given, shows on hover.
AbstractButton {
    id: button

    property string iconName
    property int iconSize: 24
    property color iconColor: "white"
    property string tip

    padding: 8
    implicitWidth: iconSize + leftPadding + rightPadding
    implicitHeight: iconSize + topPadding + bottomPadding
    hoverEnabled: true
    focusPolicy: Qt.TabFocus

    background: Rectangle {
        objectName: "wash"
        radius: width / 2
        color: "white"
        opacity: button.pressed ? 0.2 : button.hovered ? 0.1 : 0
        Behavior on opacity { NumberAnimation { duration: 100 } }

        FocusRing {
            targetRadius: parent.radius
            visible: button.visualFocus
        }
    }
    contentItem: SvgIcon {
        name: button.iconName
        color: button.iconColor
    }

    Tip {
        visible: button.tip !== "" && button.hovered
        text: button.tip
    }
}
