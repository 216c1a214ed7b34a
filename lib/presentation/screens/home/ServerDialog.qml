import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvel

// The database the application talks to: shows the current one, takes a
// pasted invite or a URL and a key, tests them, and keeps the choice.
Popup {
    id: dialog

    // The container's ServerChoiceNotifier.
    property ServerChoiceNotifier server

    property string _result
    property bool _resultGood: false
    property bool _testing: false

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
                return { text: read.url, selectionStart: read.url.length, selectionEnd: read.url.length }
            }]
            onTextChanged: dialog._result = ""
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
                    dialog.server.probe(urlField.text, keyField.text)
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
                    if (dialog._checkedUrl() && dialog.server.choose(urlField.text, keyField.text))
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
