import QtQuick
import QtQuick.Controls
import Quorvel

// The room's speed in a video view: a button showing it ("×1,5") and its
// menu of steps, with a field for a value of one's own. What is checked is the
// room's speed as last heard; a choice goes to the whole room.
IconButton {
    id: button

    required property RoomSpeedControl control
    // The view keeps its controls shown while the menu is open.
    readonly property bool menuOpen: menu.visible

    objectName: "speedButton"
    implicitWidth: Math.max(implicitHeight, label.implicitWidth + leftPadding + rightPadding)
    implicitHeight: 22 + topPadding + bottomPadding
    tip: "Vitesse de la salle ([ et ])"
    contentItem: Text {
        id: label
        objectName: "speedLabel"
        text: button.control.label
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        font.family: AppTheme.darkTheme.bodySmall.font.family
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: "white"
    }
    onClicked: menu.visible ? menu.close() : menu.open()

    Popup {
        id: menu
        objectName: "speedMenu"
        // Above the button, right-aligned with it, and within the view.
        x: button.width - width
        y: -height - 4
        width: 200
        padding: 6
        margins: 8
        // While it is open, the keys move through it, not the player.
        modal: true
        dim: false
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        // The keyboard starts on the room's speed.
        onOpened: {
            const items = Array.prototype.filter.call(entries.children, (item) => item instanceof ItemDelegate)
            const start = items.find((item) => item.chosen) || items[0]
            start.forceActiveFocus(Qt.TabFocusReason)
            typed.text = ""
            typed.errorText = ""
        }

        background: Rectangle {
            radius: 10
            color: AppTheme.darkTheme.surface
            border.width: 1
            border.color: AppTheme.darkTheme.outline
        }

        contentItem: Column {
            id: entries
            spacing: 2

            Repeater {
                model: button.control.choices
                delegate: MenuEntry {
                    required property int index
                    required property var modelData
                    objectName: "speedChoice" + index
                    text: modelData.text
                    chosen: Math.abs(modelData.value - button.control.speed) < 0.001
                    onClicked: {
                        button.control.choose(modelData.value)
                        menu.close()
                    }
                }
            }
            SWTextField {
                id: typed
                objectName: "speedField"
                width: parent.width
                label: "Autre vitesse"
                hint: "0,5 à 2"
                onAccepted: {
                    if (button.control.chooseTyped(text))
                        menu.close()
                    else
                        errorText = "Une vitesse de 0,5 à 2"
                }
            }
        }
    }
}
