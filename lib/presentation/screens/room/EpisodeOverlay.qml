import QtQuick
import QtQuick.Layouts
import Quorvel

// Over the video: the countdown to the next episode with "Annuler", and,
// while the room's video has no file here, which one is missing with a way
// to pick it by hand.
Item {
    id: overlay

    required property RoomPlaylist playlist
    property url folder

    VideoFileDialog {
        id: pickDialog
        title: "Choisir le fichier"
        folder: overlay.folder
        patterns: HomeRules.videoPatterns()
        onAnswered: (file) => { if (file.toString() !== "") overlay.playlist.pickMissing(file) }
    }

    Rectangle {
        objectName: "missingEpisode"
        anchors.fill: parent
        visible: overlay.playlist.missingText !== ""
        color: "black"

        ColumnLayout {
            anchors.centerIn: parent
            spacing: 12
            SvgIcon {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 40
                Layout.preferredHeight: 40
                name: "warning"
                color: AppTheme.darkTheme.error
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: overlay.playlist.missingText
                font: AppTheme.darkTheme.bodyLarge.font
                color: "white"
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: "La salle continue sans vous ; ajoutez le fichier pour la rejoindre."
                font: AppTheme.darkTheme.bodySmall.font
                color: AppTheme.darkTheme.muted
            }
            DialogButton {
                objectName: "pickMissing"
                Layout.alignment: Qt.AlignHCenter
                filled: true
                text: "Choisir le fichier…"
                onClicked: pickDialog.open()
            }
        }
    }

    Rectangle {
        objectName: "episodeCountdown"
        anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.bottom; bottomMargin: 72 }
        visible: overlay.playlist.countdown >= 0
        width: row.implicitWidth + 24
        height: 44
        radius: height / 2
        color: Qt.rgba(0.08, 0.08, 0.12, 0.85)
        border.width: 1
        border.color: AppTheme.darkTheme.outline

        RowLayout {
            id: row
            anchors.centerIn: parent
            spacing: 8
            Text {
                text: overlay.playlist.countdownText
                font: AppTheme.darkTheme.bodyMedium.font
                color: "white"
            }
            DialogButton {
                objectName: "cancelCountdown"
                text: "Annuler"
                onClicked: overlay.playlist.cancelCountdown()
            }
        }
    }
}
