import QtQuick
import QtQuick.Controls
import Quorvel

// A dialog's action: violet text on nothing, or, when `filled`, white text on
// `fillColor`; rounded, washed while pressed, ringed while it has the keyboard.
Button {
    id: button

    property bool filled: false
    property color fillColor: AppTheme.darkTheme.primary

    font: AppTheme.darkTheme.labelLarge.font
    flat: !filled
    leftPadding: filled ? 24 : 8
    rightPadding: filled ? 24 : 8
    // Enter acts as Space does on the focused button.
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    contentItem: Text {
        text: button.text
        font: button.font
        color: !button.enabled ? AppTheme.darkTheme.muted
               : button.filled ? "white" : AppTheme.darkTheme.primary
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        implicitHeight: 40
        radius: 20
        color: !button.filled ? (button.down ? Qt.rgba(0.42, 0.39, 1, 0.16) : "transparent")
               : !button.enabled ? AppTheme.darkTheme.outline
               : button.down ? Qt.darker(button.fillColor, 1.15) : button.fillColor

        FocusRing {
            targetRadius: parent.radius
            visible: button.visualFocus
        }
    }
}
