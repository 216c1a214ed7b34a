import QtQuick
import QtQuick.Controls
import Quorvel

// The room's keys, listed over the whole window, full-screen page included.
// It takes the keyboard while open, so Escape, "?" or a click anywhere close it.
Popup {
    id: help

    // The lines to list: {keys, label}.
    property var lines: []

    objectName: "keysHelp"
    parent: Overlay.overlay
    anchors.centerIn: parent
    padding: 20
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    background: Rectangle {
        color: Qt.rgba(0x1A / 255, 0x1A / 255, 0x26 / 255, 0.94)
        radius: 16
        border.width: 1
        border.color: AppTheme.darkTheme.outline
    }

    contentItem: Column {
        spacing: 12
        // The popup's keyboard is here; Escape goes on to the popup itself.
        focus: true
        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Question) {
                event.accepted = true
                help.close()
            }
        }

        Text {
            text: "Raccourcis clavier"
            font: AppTheme.darkTheme.titleMedium.font
            color: AppTheme.darkTheme.titleMedium.color
        }
        Repeater {
            model: help.lines
            delegate: Row {
                required property var modelData
                spacing: 24

                Text {
                    objectName: "helpKeys"
                    width: 150
                    text: modelData.keys
                    font: AppTheme.darkTheme.labelLarge.font
                    color: AppTheme.darkTheme.onSurface
                }
                Text {
                    objectName: "helpLabel"
                    text: modelData.label
                    font: AppTheme.darkTheme.bodyMedium.font
                    color: AppTheme.darkTheme.bodyMedium.color
                }
            }
        }
    }
}
