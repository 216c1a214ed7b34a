import QtQuick
import QtQuick.Controls
import Quorvel

// Asks whether to leave the room. Answers true for "Quitter", false for
// "Annuler", and undefined when closed without either.
Popup {
    id: dialog

    signal answered(var answer)

    property bool _answered: false

    function answer(value) {
        _answered = true
        answered(value)
        close()
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(400, parent ? parent.width - 48 : 400)
    modal: true
    // Escape closes it only while it holds the focus.
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 24

    onOpened: _answered = false
    onClosed: {
        if (!_answered)
            answered(undefined)
    }

    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.54) }

    background: Rectangle {
        color: AppTheme.darkTheme.fieldFill
        radius: 16
    }

    contentItem: Column {
        spacing: 16

        Text {
            objectName: "dialogTitle"
            width: parent.width
            text: "Quitter la salle ?"
            wrapMode: Text.Wrap
            font: AppTheme.darkTheme.titleLarge.font
            color: AppTheme.darkTheme.titleLarge.color
        }
        Text {
            objectName: "dialogText"
            width: parent.width
            text: "Vous quitterez le watch party."
            wrapMode: Text.Wrap
            font: AppTheme.darkTheme.bodyMedium.font
            color: AppTheme.darkTheme.bodyMedium.color
        }
        Row {
            anchors.right: parent.right
            topPadding: 8
            spacing: 8

            Button {
                id: cancel
                objectName: "cancelButton"
                text: "Annuler"
                flat: true
                font: AppTheme.darkTheme.labelLarge.font
                contentItem: Text {
                    text: cancel.text
                    font: cancel.font
                    color: AppTheme.darkTheme.primary
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: 20
                    color: cancel.down ? Qt.rgba(0.42, 0.39, 1, 0.16) : "transparent"
                }
                onClicked: dialog.answer(false)
            }
            Button {
                id: leave
                objectName: "leaveButton"
                text: "Quitter"
                font: AppTheme.darkTheme.labelLarge.font
                leftPadding: 24
                rightPadding: 24
                contentItem: Text {
                    text: leave.text
                    font: leave.font
                    color: "white"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: 20
                    color: leave.down ? Qt.darker(AppTheme.darkTheme.error, 1.15) : AppTheme.darkTheme.error
                }
                onClicked: dialog.answer(true)
            }
        }
    }
}
