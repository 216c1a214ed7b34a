import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvel

// The database the application talks to: shows the current one, takes a
// pasted invite or a URL and a key, says how the connection would be secured,
// tests them, and keeps the choice.
Popup {
    id: dialog

    // The container's ServerChoiceNotifier.
    property ServerChoiceNotifier server

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(440, parent ? parent.width - 48 : 440)
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 24

    ServerDialogState {
        id: dialogState
        server: dialog.server
    }

    onOpened: {
        dialogState.reset()
        urlField.forceFocus()
    }

    Binding { target: dialogState; property: "url"; value: urlField.text }
    Binding { target: dialogState; property: "key"; value: keyField.text }
    Connections {
        target: dialogState
        function onFieldsChanged() {
            if (urlField.text !== dialogState.url)
                urlField.text = dialogState.url
            if (keyField.text !== dialogState.key)
                keyField.text = dialogState.key
        }
    }

    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.54) }

    background: Rectangle {
        color: AppTheme.darkTheme.fieldFill
        radius: 16
    }

    contentItem: ColumnLayout {
        spacing: 16

        Text {
            objectName: "serverDialogTitle"
            Layout.fillWidth: true
            text: "Serveur"
            font: AppTheme.darkTheme.titleLarge.font
            color: AppTheme.darkTheme.titleLarge.color
        }
        Text {
            objectName: "currentServer"
            Layout.fillWidth: true
            text: dialogState.currentServer
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: AppTheme.darkTheme.bodyMedium.font
            color: AppTheme.darkTheme.bodyMedium.color
        }
        SWTextField {
            id: urlField
            objectName: "serverUrlField"
            label: "Adresse ou invitation"
            hint: "http://192.168.1.20:8914 ou quorvel://…"
            icon: "dns"
            errorText: dialogState.urlError
            inputFormatters: [(old, edited) => dialogState.takeInvite(old, edited)]
        }
        Text {
            objectName: "serverTrust"
            Layout.fillWidth: true
            visible: text !== ""
            text: dialogState.trustText
            wrapMode: Text.Wrap
            font: AppTheme.darkTheme.bodyMedium.font
            color: AppTheme.darkTheme.muted
        }
        SWTextField {
            id: keyField
            objectName: "serverKeyField"
            label: "Clé d'accès"
            hint: dialogState.keyHint
            icon: "shield_small"
            echoMode: TextInput.Password
        }
        Text {
            objectName: "serverTestResult"
            Layout.fillWidth: true
            visible: text !== ""
            text: dialogState.statusText
            wrapMode: Text.Wrap
            font: AppTheme.darkTheme.bodyMedium.font
            color: dialogState.statusColor
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            DialogButton {
                objectName: "testServerButton"
                text: "Tester"
                onClicked: dialogState.test()
            }
            Item { Layout.fillWidth: true }
            DialogButton {
                objectName: "cancelServerButton"
                text: "Annuler"
                onClicked: dialog.close()
            }
            DialogButton {
                objectName: "saveServerButton"
                text: dialogState.saveText
                filled: true
                onClicked: {
                    if (dialogState.save())
                        dialog.close()
                }
            }
        }
    }
}
