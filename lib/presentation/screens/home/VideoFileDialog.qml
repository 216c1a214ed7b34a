import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.folderlistmodel
import Quorvel

// The file dialog where the desktop offers none of its own: the folders and
// video files of one folder at a time, in the application's colours and
// words, with places beside them and a path that can be typed. Answers the
// chosen file, or an empty URL when closed without one.
// Keys: arrows move, Enter opens a folder or takes a file, Backspace goes to
// the parent folder, Ctrl+L types a path, Escape cancels. In the path field,
// ↓ goes through the completions, Enter takes one or opens what is typed.
Popup {
    id: dialog

    // Where it opens, which files it lists, and the places beside them.
    property url folder
    property var patterns: []
    // What it asks for, and the name of the files it lists.
    property string title: "Choisir une vidéo"
    property string filterName: "Vidéos"
    property var places: []

    signal answered(url file)

    property bool _answered: false
    // The folder shown, as the path bar writes it, and whether it has a parent.
    property string _path
    property bool _hasParent: false
    // The completion ↓ and ↑ point at; -1 for what is typed.
    property int _suggestion: -1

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
        completer.folder = folderUrl
        _path = HomeRules.folderText(folderUrl)
        _hasParent = files.parentFolder.toString() !== ""
        list.currentIndex = -1
        pathField.text = _path
        pathError.text = ""
        _suggestion = -1
        completer.clear()
    }

    // Enter in the path field: a completion chosen, else what is typed.
    function openTyped() {
        if (_suggestion >= 0) {
            const taken = completer.suggestions[_suggestion]
            _suggestion = -1
            pathField.text = taken
        }
        const target = completer.resolve(pathField.text)
        if (target.folder !== undefined) {
            openFolder(target.folder)
            pathField.forceActiveFocus()
            pathField.cursorPosition = pathField.text.length
        } else if (target.file !== undefined) {
            answer(target.file)
        } else {
            pathError.text = target.error
        }
    }

    function goUp() {
        if (_hasParent)
            openFolder(files.parentFolder)
    }

    objectName: "videoFileDialog"
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(820, parent ? parent.width - 48 : 820)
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

    // The completions of the typed path, over what lies under the field; the
    // keyboard stays in the field.
    Popup {
        objectName: "pathSuggestions"
        parent: pathField.parent
        visible: dialog.opened && pathField.activeFocus && suggestions.count > 0
        y: parent.height + 4
        width: parent.width
        height: Math.min(suggestions.contentHeight, 8 * 32) + 8
        padding: 4
        focus: false
        closePolicy: Popup.NoAutoClose
        background: Rectangle {
            radius: 8
            color: AppTheme.darkTheme.fieldFill
            border.width: 1
            border.color: AppTheme.darkTheme.outline
        }

        contentItem: ListView {
            id: suggestions
            clip: true
            model: completer.suggestions
            boundsBehavior: Flickable.StopAtBounds
            delegate: Rectangle {
                id: suggestion
                required property int index
                required property string modelData
                objectName: "suggestionRow"
                readonly property string path: modelData
                width: ListView.view.width
                height: 32
                radius: 6
                color: suggestion.index === dialog._suggestion ? Qt.rgba(0.42, 0.39, 1, 0.24)
                       : suggestionHover.hovered ? Qt.rgba(1, 1, 1, 0.06) : "transparent"
                HoverHandler { id: suggestionHover }
                TapHandler {
                    onTapped: {
                        dialog._suggestion = suggestion.index
                        dialog.openTyped()
                    }
                }
                Text {
                    anchors { fill: parent; leftMargin: 10; rightMargin: 10 }
                    verticalAlignment: Text.AlignVCenter
                    text: suggestion.modelData
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    font: AppTheme.darkTheme.bodyMedium.font
                    color: AppTheme.darkTheme.onSurface
                }
            }
        }
    }

    background: Rectangle {
        color: AppTheme.darkTheme.fieldFill
        radius: 16
        border.width: 1
        border.color: AppTheme.darkTheme.outline
    }

    PathCompleter {
        id: completer
        patterns: dialog.patterns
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

        // Wherever the keyboard is in the dialog, Ctrl+L types a path.
        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_L && (event.modifiers & Qt.ControlModifier)) {
                pathField.forceActiveFocus()
                pathField.selectAll()
                event.accepted = true
            }
        }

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
                border.width: pathField.activeFocus ? 2 : 1
                border.color: pathError.text !== "" ? AppTheme.darkTheme.error
                              : pathField.activeFocus ? AppTheme.darkTheme.primary : AppTheme.darkTheme.outline

                TextInput {
                    id: pathField
                    objectName: "folderPath"
                    anchors { fill: parent; leftMargin: 12; rightMargin: 12 }
                    verticalAlignment: TextInput.AlignVCenter
                    clip: true
                    selectByMouse: true
                    activeFocusOnTab: true
                    font: AppTheme.darkTheme.bodyMedium.font
                    color: AppTheme.darkTheme.onSurface
                    selectionColor: AppTheme.darkTheme.primary

                    onTextEdited: {
                        pathError.text = ""
                        dialog._suggestion = -1
                        completer.complete(text)
                    }
                    Keys.onReturnPressed: dialog.openTyped()
                    Keys.onEnterPressed: dialog.openTyped()
                    Keys.onPressed: (event) => {
                        if (event.key === Qt.Key_Down && suggestions.count > 0) {
                            dialog._suggestion = Math.min(dialog._suggestion + 1, suggestions.count - 1)
                            suggestions.positionViewAtIndex(dialog._suggestion, ListView.Contain)
                            event.accepted = true
                        } else if (event.key === Qt.Key_Up && dialog._suggestion >= 0) {
                            dialog._suggestion -= 1
                            event.accepted = true
                        } else if (event.key === Qt.Key_Escape && suggestions.count > 0) {
                            dialog._suggestion = -1
                            completer.clear()
                            event.accepted = true
                        }
                    }
                }
            }
        }

        Text {
            id: pathError
            objectName: "pathError"
            Layout.fillWidth: true
            visible: text !== ""
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            font: AppTheme.darkTheme.bodySmall.font
            color: AppTheme.darkTheme.error
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 12

        // The places: home, videos, the last folders used, the drives.
        ListView {
            id: placeList
            objectName: "placeList"
            Layout.preferredWidth: 190
            Layout.fillHeight: true
            clip: true
            model: dialog.places
            currentIndex: -1
            keyNavigationEnabled: true
            activeFocusOnTab: true
            boundsBehavior: Flickable.StopAtBounds
            Keys.onReturnPressed: if (currentIndex >= 0) dialog.openFolder(dialog.places[currentIndex].folder)
            Keys.onEnterPressed: if (currentIndex >= 0) dialog.openFolder(dialog.places[currentIndex].folder)

            delegate: Rectangle {
                id: placeRow

                required property int index
                required property var modelData

                objectName: "placeRow"
                readonly property string name: modelData.name
                width: ListView.view.width
                height: 34
                radius: 6
                color: ListView.isCurrentItem && placeList.activeFocus ? Qt.rgba(0.42, 0.39, 1, 0.24)
                       : files.folder.toString() === modelData.folder.toString() ? Qt.rgba(1, 1, 1, 0.08)
                       : placeHover.hovered ? Qt.rgba(1, 1, 1, 0.06) : "transparent"

                HoverHandler { id: placeHover }
                TapHandler { onTapped: dialog.openFolder(placeRow.modelData.folder) }

                SvgIcon {
                    id: placeIcon
                    anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
                    width: 18
                    height: 18
                    name: placeRow.modelData.icon
                    color: AppTheme.darkTheme.muted
                }
                Text {
                    anchors { left: placeIcon.right; leftMargin: 10; right: parent.right; rightMargin: 8
                              verticalCenter: parent.verticalCenter }
                    text: placeRow.name
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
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
