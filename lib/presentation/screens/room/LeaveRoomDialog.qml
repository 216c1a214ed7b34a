import QtQuick
import QtQuick.Controls
import Quorvel

// Asks whether to leave the room. Answers true for "Quitter", false for
// "Annuler", and undefined when closed without either.
Popup {
    id: dialog

    signal answered(var answer)

    property bool _answered: false
    // Leaving to follow an invite asks the same question in its own words.
    property string title: "Quitter la salle ?"
    property string confirmText: "Quitter"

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
            width: dialog.availableWidth
            text: dialog.title
            wrapMode: Text.Wrap
            font: AppTheme.darkTheme.titleLarge.font
            color: AppTheme.darkTheme.titleLarge.color
        }
        Text {
            objectName: "dialogText"
            width: dialog.availableWidth
            text: "Vous quitterez le watch party."
            wrapMode: Text.Wrap
            font: AppTheme.darkTheme.bodyMedium.font
            color: AppTheme.darkTheme.bodyMedium.color
        }
        Row {
            anchors.right: parent.right
            topPadding: 8
            spacing: 8

            DialogButton {
                objectName: "cancelButton"
                text: "Annuler"
                onClicked: dialog.answer(false)
            }
            DialogButton {
                objectName: "leaveButton"
                text: dialog.confirmText
                filled: true
                fillColor: AppTheme.darkTheme.error
                onClicked: dialog.answer(true)
            }
        }
    }
}
