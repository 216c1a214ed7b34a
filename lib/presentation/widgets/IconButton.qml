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

    background: Item {
        Rectangle {
            objectName: "wash"
            anchors.fill: parent
            radius: width / 2
            color: "white"
            opacity: button.pressed ? 0.2 : button.hovered ? 0.1 : 0
            Behavior on opacity { NumberAnimation { duration: 100 } }
        }
        // Beside the wash, not in it: the wash is transparent at rest. Shown
        // whenever the button holds the keyboard, however it came there, so
        // that no key ever goes to a button that does not show it.
        FocusRing {
            targetRadius: width / 2 - 3
            visible: button.activeFocus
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
