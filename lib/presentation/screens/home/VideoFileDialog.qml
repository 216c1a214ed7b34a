import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.folderlistmodel
import Quorvel

// The file dialog where the desktop offers none of its own: the folders and
// video files of one folder at a time, in the application's colours and
// words. Answers the chosen file, or an empty URL when closed without one.
// Keys: arrows move, Enter opens a folder or takes a file, Backspace goes to
// the parent folder, Escape cancels.
Popup {
    id: dialog

    // Where it opens, and which files it lists.
    property url folder
    property var patterns: []
    // What it asks for, and the name of the files it lists.
    property string title: "Choisir une vidéo"
    property string filterName: "Vidéos"

    signal answered(url file)

    property bool _answered: false
    // The folder shown, as the path bar writes it, and whether it has a parent.
    property string _path
    property bool _hasParent: false

    function answer(file) {
        _answered = true
        answered(file)
        close()
    }

    // A folder is entered; a file is the answer.
    function activate(row) {
        if (row < 0 || row >= files.count)
            return
        if (files.isFolder(row))
            openFolder(files.get(row, "fileUrl"))
        else
            answer(files.get(row, "fileUrl"))
    }

    function openFolder(folderUrl) {
        files.folder = folderUrl
        _path = HomeRules.folderText(folderUrl)
        _hasParent = files.parentFolder.toString() !== ""
        list.currentIndex = -1
    }

    function goUp() {
        if (_hasParent)
            openFolder(files.parentFolder)
    }

    objectName: "videoFileDialog"
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(640, parent ? parent.width - 48 : 640)
    height: Math.min(520, parent ? parent.height - 48 : 520)
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: 20

    onAboutToShow: {
        _answered = false
        openFolder(dialog.folder)
    }
    onOpened: list.forceActiveFocus()
    onClosed: {
        if (!_answered)
            answered("")
    }

    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.54) }

    background: Rectangle {
        color: AppTheme.darkTheme.fieldFill
        radius: 16
        border.width: 1
        border.color: AppTheme.darkTheme.outline
    }

    FolderListModel {
        id: files
        nameFilters: dialog.patterns
        caseSensitive: false
        showDirsFirst: true
        showDotAndDotDot: false
        showHidden: false
        sortCaseSensitive: false
    }

    contentItem: ColumnLayout {
        spacing: 12

        Text {
            Layout.fillWidth: true
            text: dialog.title
            font: AppTheme.darkTheme.titleLarge.font
            color: AppTheme.darkTheme.titleLarge.color
        }

        // Where it is, and the way up.
        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            IconButton {
                objectName: "parentFolderButton"
                iconName: "arrow_upward"
                iconSize: 20
                iconColor: AppTheme.darkTheme.onSurface
                tip: "Dossier parent"
                enabled: dialog._hasParent
                opacity: enabled ? 1 : 0.4
                onClicked: dialog.goUp()
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 36
                radius: 8
                color: AppTheme.darkTheme.surface
                border.width: 1
                border.color: AppTheme.darkTheme.outline

                Text {
                    objectName: "folderPath"
                    anchors { fill: parent; leftMargin: 12; rightMargin: 12 }
                    verticalAlignment: Text.AlignVCenter
                    text: dialog._path
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    font: AppTheme.darkTheme.bodyMedium.font
                    color: AppTheme.darkTheme.onSurface
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            radius: 8
            color: AppTheme.darkTheme.surface
            border.width: 1
            border.color: list.activeFocus ? AppTheme.darkTheme.primary : AppTheme.darkTheme.outline

            ListView {
                id: list
                objectName: "fileList"
                anchors { fill: parent; margins: 4 }
                clip: true
                model: files
                currentIndex: -1
                keyNavigationEnabled: true
                boundsBehavior: Flickable.StopAtBounds
                activeFocusOnTab: true
                highlightMoveDuration: 0
                ScrollBar.vertical: ScrollBar {}

                Keys.onReturnPressed: dialog.activate(currentIndex)
                Keys.onEnterPressed: dialog.activate(currentIndex)
                Keys.onPressed: (event) => {
                    if (event.key === Qt.Key_Backspace) {
                        dialog.goUp()
                        event.accepted = true
                    } else if ((event.key === Qt.Key_Down || event.key === Qt.Key_Up) && currentIndex < 0 && count > 0) {
                        currentIndex = 0
                        event.accepted = true
                    }
                }

                delegate: Rectangle {
                    id: row

                    required property int index
                    required property string fileName
                    required property bool fileIsDir

                    objectName: "fileRow"
                    width: ListView.view.width
                    height: 36
                    radius: 6
                    color: ListView.isCurrentItem ? Qt.rgba(0.42, 0.39, 1, 0.24)
                           : hover.hovered ? Qt.rgba(1, 1, 1, 0.06) : "transparent"

                    HoverHandler { id: hover }
                    TapHandler {
                        onTapped: list.currentIndex = row.index
                        onDoubleTapped: dialog.activate(row.index)
                    }

                    SvgIcon {
                        id: rowIcon
                        anchors { left: parent.left; leftMargin: 10; verticalCenter: parent.verticalCenter }
                        width: 20
                        height: 20
                        name: row.fileIsDir ? "folder" : "video_file"
                        color: row.fileIsDir ? AppTheme.darkTheme.muted : AppTheme.darkTheme.primary
                    }
                    Text {
                        anchors { left: rowIcon.right; leftMargin: 10; right: parent.right; rightMargin: 10
                                  verticalCenter: parent.verticalCenter }
                        text: row.fileName
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        font: AppTheme.darkTheme.bodyMedium.font
                        color: AppTheme.darkTheme.onSurface
                    }
                }

                Text {
                    objectName: "emptyFolderText"
                    anchors.centerIn: parent
                    visible: list.count === 0 && files.status === FolderListModel.Ready
                    text: "Aucune vidéo dans ce dossier"
                    font: AppTheme.darkTheme.bodyMedium.font
                    color: AppTheme.darkTheme.muted
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            // The filter, by its name only.
            Text {
                Layout.fillWidth: true
                text: dialog.filterName
                font: AppTheme.darkTheme.bodySmall.font
                color: AppTheme.darkTheme.muted
            }
            DialogButton {
                objectName: "cancelButton"
                text: "Annuler"
                onClicked: dialog.close()
            }
            DialogButton {
                objectName: "openButton"
                text: "Ouvrir"
                filled: true
                enabled: list.currentIndex >= 0
                onClicked: dialog.activate(list.currentIndex)
            }
        }
    }
}
