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

    property string _result
    property bool _resultGood: false
    property bool _testing: false
    // The last invite pasted: its certificate pin goes with its server only.
    property string _inviteUrl
    property string _invitePin

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(440, parent ? parent.width - 48 : 440)
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 24

    onOpened: {
        urlField.text = server.databaseUrl
        keyField.text = ""
        _inviteUrl = ""
        _invitePin = ""
        urlField.errorText = ""
        _result = ""
        urlField.forceFocus()
    }

    Connections {
        target: dialog.server
        function onProbeFinished(url, result, text) {
            if (url !== urlField.text)
                return
            dialog._testing = false
            dialog._result = text
            dialog._resultGood = result === 0
        }
    }

    function _pin() {
        return dialog.server.pinFor(urlField.text, dialog._inviteUrl, dialog._invitePin)
    }

    function _checkedUrl() {
        urlField.errorText = dialog.server.urlProblem(urlField.text)
        return urlField.errorText === ""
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
            text: dialog.server ? "Actuel : " + dialog.server.label : ""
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
            // A pasted invite fills the address and the key.
            inputFormatters: [(old, edited) => {
                if (!edited.text.trim().toLowerCase().startsWith("quorvel:"))
                    return edited
                const read = dialog.server.readInvite(edited.text)
                if (read.error) {
                    urlField.errorText = read.error
                    return old
                }
                urlField.errorText = ""
                keyField.text = read.key
                dialog._inviteUrl = read.url
                dialog._invitePin = read.pin
                return { text: read.url, selectionStart: read.url.length, selectionEnd: read.url.length }
            }]
            onTextChanged: dialog._result = ""
        }
        Text {
            objectName: "serverTrust"
            Layout.fillWidth: true
            visible: text !== ""
            text: dialog.server ? dialog.server.trustText(urlField.text, dialog._pin()) : ""
            wrapMode: Text.Wrap
            font: AppTheme.darkTheme.bodyMedium.font
            color: AppTheme.darkTheme.muted
        }
        SWTextField {
            id: keyField
            objectName: "serverKeyField"
            label: "Clé d'accès"
            hint: dialog.server && dialog.server.hasKey ? "Inchangée si vide" : "Aucune"
            icon: "shield_small"
            echoMode: TextInput.Password
            onTextChanged: dialog._result = ""
        }
        Text {
            objectName: "serverTestResult"
            Layout.fillWidth: true
            visible: text !== ""
            text: dialog._testing ? "Test en cours…" : dialog._result
            wrapMode: Text.Wrap
            font: AppTheme.darkTheme.bodyMedium.font
            color: dialog._testing ? AppTheme.darkTheme.muted
                                   : dialog._resultGood ? "#2ED573" : AppTheme.darkTheme.error
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            DialogButton {
                objectName: "testServerButton"
                text: "Tester"
                onClicked: {
                    if (!dialog._checkedUrl())
                        return
                    dialog._testing = true
                    dialog.server.probe(urlField.text, keyField.text, dialog._pin())
                }
            }
            Item { Layout.fillWidth: true }
            DialogButton {
                objectName: "cancelServerButton"
                text: "Annuler"
                onClicked: dialog.close()
            }
            DialogButton {
                objectName: "saveServerButton"
                text: "Enregistrer"
                filled: true
                onClicked: {
                    if (dialog._checkedUrl() && dialog.server.choose(urlField.text, keyField.text, dialog._pin()))
                        dialog.close()
                }
            }
        }
    }

    component DialogButton: Button {
        id: button
        property bool filled: false
        font: AppTheme.darkTheme.labelLarge.font
        leftPadding: 16
        rightPadding: 16
        contentItem: Text {
            text: button.text
            font: button.font
            color: button.filled ? "white" : AppTheme.darkTheme.primary
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: 20
            color: button.filled ? (button.down ? Qt.darker(AppTheme.darkTheme.primary, 1.15)
                                                : AppTheme.darkTheme.primary)
                                 : button.down ? Qt.rgba(0.42, 0.39, 1, 0.16) : "transparent"
        }
    }
}
