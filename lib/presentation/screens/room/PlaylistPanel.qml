import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Quorvel

// The room's playlist, as a drawer from the right: its videos with the one
// the room is on and whether each has a file here, the series folders they
// are looked for in, and the move to the next one.
Drawer {
    id: panel

    required property RoomPlaylist playlist
    // Where the file dialog opens: the folder of the room's video.
    property url folder

    objectName: "playlistPanel"
    edge: Qt.RightEdge
    width: Math.min(380, parent ? parent.width : 380)
    height: parent ? parent.height : 0
    background: Rectangle {
        color: AppTheme.darkTheme.surface
        Rectangle {
            anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
            width: 1
            color: AppTheme.darkTheme.outline
        }
    }

    VideoFileDialog {
        id: addDialog
        title: "Ajouter des vidéos"
        folder: panel.folder
        patterns: HomeRules.videoPatterns()
        onAnswered: (file) => { if (file.toString() !== "") panel.playlist.addVideo(file) }
    }
    FolderDialog {
        id: folderDialog
        title: "Dossiers de la série"
        currentFolder: panel.folder
        onAccepted: panel.playlist.addFolder(selectedFolder)
    }

    ColumnLayout {
        anchors { fill: parent; margins: 16 }
        spacing: 12

        Text {
            text: "Liste de lecture"
            font: AppTheme.darkTheme.titleMedium.font
            color: AppTheme.darkTheme.onSurface
        }
        ProgressBar {
            objectName: "playlistSearch"
            Layout.fillWidth: true
            visible: panel.playlist.searching
            value: panel.playlist.searchProgress
        }

        ListView {
            objectName: "playlistEntries"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 4
            model: panel.playlist.entries
            delegate: Rectangle {
                id: entryRow
                required property var modelData
                width: ListView.view.width
                height: 48
                radius: 8
                color: entryRow.modelData.current ? Qt.rgba(0.42, 0.39, 1, 0.18) : "transparent"
                border.width: entryRow.modelData.current ? 1 : 0
                border.color: AppTheme.darkTheme.primary

                RowLayout {
                    anchors { fill: parent; leftMargin: 10; rightMargin: 10 }
                    spacing: 8
                    SvgIcon {
                        Layout.preferredWidth: 20
                        Layout.preferredHeight: 20
                        name: entryRow.modelData.current ? "play_circle" : "video_file"
                        color: entryRow.modelData.current ? AppTheme.darkTheme.primary : AppTheme.darkTheme.muted
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 0
                        Text {
                            Layout.fillWidth: true
                            text: entryRow.modelData.title
                            elide: Text.ElideMiddle
                            font: AppTheme.darkTheme.bodyMedium.font
                            color: AppTheme.darkTheme.onSurface
                        }
                        Text {
                            Layout.fillWidth: true
                            text: entryRow.modelData.matched ? "Ajoutée par " + entryRow.modelData.addedBy : "Fichier introuvable ici"
                            elide: Text.ElideRight
                            font: AppTheme.darkTheme.bodySmall.font
                            color: entryRow.modelData.matched ? AppTheme.darkTheme.muted : AppTheme.darkTheme.error
                        }
                    }
                    SvgIcon {
                        Layout.preferredWidth: 18
                        Layout.preferredHeight: 18
                        name: entryRow.modelData.matched ? "check_circle" : "warning"
                        color: entryRow.modelData.matched ? AppTheme.darkTheme.secondary : AppTheme.darkTheme.error
                    }
                }
            }
        }

        DialogButton {
            objectName: "addVideos"
            Layout.fillWidth: true
            text: panel.playlist.adding ? "Ajout…" : "Ajouter des vidéos…"
            enabled: panel.playlist.canAdd && !panel.playlist.adding
            onClicked: addDialog.open()
        }
        DialogButton {
            objectName: "nextEpisode"
            Layout.fillWidth: true
            filled: true
            text: "Épisode suivant"
            enabled: panel.playlist.hasNext
            onClicked: panel.playlist.next()
        }

        Text {
            text: "Dossiers de la série"
            font: AppTheme.darkTheme.labelLarge.font
            color: AppTheme.darkTheme.onSurface
        }
        Repeater {
            model: panel.playlist.folders
            delegate: RowLayout {
                id: folderRow
                required property string modelData
                Layout.fillWidth: true
                Text {
                    Layout.fillWidth: true
                    text: folderRow.modelData
                    elide: Text.ElideMiddle
                    font: AppTheme.darkTheme.bodySmall.font
                    color: AppTheme.darkTheme.muted
                }
                DialogButton {
                    text: "Retirer"
                    onClicked: panel.playlist.removeFolder(folderRow.modelData)
                }
            }
        }
        DialogButton {
            objectName: "addFolder"
            text: "Ajouter un dossier…"
            onClicked: folderDialog.open()
        }
    }
}
