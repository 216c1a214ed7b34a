import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Quorvel

// The tracks button of a video view and its menu: the sound tracks, the
// subtitle tracks with "Aucun", and "Charger des sous-titres…", which opens a
// file dialog for subtitle files. What is checked is the player's own choice.
IconButton {
    id: button

    required property SoundAndTracksControls controls
    // The view keeps its controls shown while the menu is open.
    readonly property bool menuOpen: menu.visible

    objectName: "tracksButton"
    iconSize: 22
    iconName: "subtitles"
    tip: "Pistes audio et sous-titres"
    onClicked: menu.visible ? menu.close() : menu.open()

    component Heading: Text {
        leftPadding: 10
        topPadding: 6
        bottomPadding: 2
        font.family: AppTheme.darkTheme.bodySmall.font.family
        font.pixelSize: 12
        font.weight: Font.DemiBold
        color: AppTheme.darkTheme.muted
    }
    component Separator: Rectangle {
        width: parent ? parent.width : 0
        height: 1
        color: AppTheme.darkTheme.outline
    }

    Popup {
        id: menu
        objectName: "tracksMenu"
        // Above the button, right-aligned with it, and within the view.
        x: button.width - width
        y: -height - 4
        width: 280
        padding: 6
        // Kept inside the window when there is no room above the button.
        margins: 8
        // While it is open, the keys move through it, not the player.
        modal: true
        dim: false
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        // The keyboard starts on the sound track in use, else on the first entry.
        onOpened: {
            const items = Array.prototype.filter.call(entries.children, (item) => item instanceof ItemDelegate)
            const start = items.find((item) => item.chosen) || items[0]
            start.forceActiveFocus(Qt.TabFocusReason)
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

            Heading { text: "Audio" }
            Repeater {
                model: button.controls.audioTracks
                delegate: MenuEntry {
                    required property int index
                    required property string label
                    required property bool selected
                    objectName: "audioTrack" + index
                    text: label
                    chosen: selected
                    onClicked: {
                        button.controls.chooseAudioTrack(index)
                        menu.close()
                    }
                }
            }
            Separator {}
            Heading { text: "Sous-titres" }
            Repeater {
                model: button.controls.subtitleTracks
                delegate: MenuEntry {
                    required property int index
                    required property string label
                    required property bool selected
                    objectName: "subtitleTrack" + index
                    text: label
                    chosen: selected
                    onClicked: {
                        button.controls.chooseSubtitleTrack(index)
                        menu.close()
                    }
                }
            }
            Separator {}
            MenuEntry {
                objectName: "loadSubtitlesItem"
                text: "Charger des sous-titres…"
                onClicked: {
                    menu.close()
                    button.controls.nativeFileDialog ? nativeDialog.open() : ownDialog.open()
                }
            }
        }
    }

    // The desktop's own dialog where it has one, ours where it has none.
    FileDialog {
        id: nativeDialog
        objectName: "nativeSubtitleDialog"
        title: "Charger des sous-titres"
        fileMode: FileDialog.OpenFile
        nameFilters: button.controls.subtitleFileFilters
        currentFolder: button.controls.subtitleFolder
        onAccepted: button.controls.loadSubtitleFile(selectedFile)
    }
    VideoFileDialog {
        id: ownDialog
        objectName: "subtitleFileDialog"
        title: "Charger des sous-titres"
        filterName: "Sous-titres"
        folder: button.controls.subtitleFolder
        patterns: button.controls.subtitleFilePatterns
        onAnswered: (file) => button.controls.loadSubtitleFile(file)
    }
}
