import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import QtQuick.Shapes
import Quorvel

// The first screen: a nickname, a video file, then a new room or one joined by
// its code. What is checked and what happens on each press is HomeScreenState's.
Item {
    id: home

    // The application's ProviderContainer.
    property QtObject container
    // The application's home screen state, made before the window.
    required property HomeScreenState screenState

    Connections {
        target: home.screenState
        function onSnackError(message, durationMs) { SnackHelper.error(home, message, durationMs) }
    }
    Component.onDestruction: home.screenState.dispose()
    Component.onCompleted: {
        home.screenState.videoPicker = picker
        // The nickname comes first: the keyboard starts there.
        nameField.forceFocus()
    }

    Binding { target: home.screenState; property: "name"; value: nameField.text }
    Binding { target: home.screenState; property: "code"; value: codeField.text }
    // A form filled in from the command line shows what it holds.
    Connections {
        target: home.screenState
        function onNameChanged() { if (nameField.text !== home.screenState.name) nameField.text = home.screenState.name }
        function onCodeChanged() { if (codeField.text !== home.screenState.code) codeField.text = home.screenState.code }
    }

    FileDialogVideoPicker {
        id: picker
        chosenFile: home.screenState.videoPath
        onOpenRequested: picker.nativeDialog ? nativeDialog.open() : ownDialog.open()
    }
    // The desktop's own dialog where it has one...
    FileDialog {
        id: nativeDialog
        objectName: "nativeFileDialog"
        fileMode: FileDialog.OpenFile
        nameFilters: HomeRules.videoNameFilters()
        currentFolder: picker.folder
        onAccepted: picker.answer(selectedFile)
        onRejected: picker.answer("")
    }
    // ...and ours, rather than Qt's plain one, where it has none.
    VideoFileDialog {
        id: ownDialog
        folder: picker.folder
        patterns: HomeRules.videoPatterns()
        places: picker.places
        onAnswered: (file) => picker.answer(file)
    }

    // The dark diagonal background.
    Shape {
        anchors.fill: parent
        ShapePath {
            strokeWidth: -1
            fillGradient: LinearGradient {
                x1: 0; y1: 0
                x2: home.width; y2: home.height
                GradientStop { position: 0; color: AppTheme.darkTheme.background }
                GradientStop { position: 0.5; color: "#101018" }
                GradientStop { position: 1; color: "#0D0B1A" }
            }
            PathLine { x: home.width; y: 0 }
            PathLine { x: home.width; y: home.height }
            PathLine { x: 0; y: home.height }
            PathLine { x: 0; y: 0 }
        }
    }

    ServerDialog {
        id: serverDialog
        objectName: "serverDialog"
        server: home.container ? home.container.server : null
    }

    Flickable {
        id: scroller
        objectName: "homeScroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight + 2 * 32)
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        // Scrolls just enough to show a control the keyboard moved to.
        function reveal(item) {
            if (!item || !column.contains(column.mapFromItem(item, 0, 0)))
                return
            const box = item.mapToItem(contentItem, 0, 0, item.width, item.height)
            if (box.y - 16 < contentY)
                contentY = Math.max(0, box.y - 16)
            else if (box.y + box.height + 16 > contentY + height)
                contentY = Math.min(contentHeight - height, box.y + box.height + 16 - height)
        }
        Connections {
            target: home.Window.window
            function onActiveFocusItemChanged() { scroller.reveal(home.Window.activeFocusItem) }
        }

        ColumnLayout {
            id: column
            objectName: "homeColumn"
            readonly property real side: HomeRules.sideMargin(home.width)
            width: Math.min(480, scroller.width - 2 * side)
            x: (scroller.width - width) / 2
            // Centred when it fits, else 32 from the top of what scrolls.
            y: Math.max(32, Math.round((scroller.height - implicitHeight) / 2))
            spacing: 0

            // Logo block.
            Rectangle {
                id: logo
                objectName: "logo"
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 72
                implicitHeight: 72
                radius: 20
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: AppTheme.darkTheme.primary }
                    GradientStop { position: 1; color: AppPalette.lightViolet }
                }
                opacity: 0
                scale: 0

                SvgIcon {
                    anchors.centerIn: parent
                    width: 40
                    height: 40
                    name: "play_arrow"
                    color: "white"
                }
            }

            Text {
                id: title
                objectName: "title"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 16
                text: "Quorvel"
                font.family: AppTheme.darkTheme.displayLarge.font.family
                font.pixelSize: AppTheme.darkTheme.displayLarge.font.pixelSize
                font.weight: AppTheme.darkTheme.displayLarge.font.weight
                font.letterSpacing: -1
                color: AppTheme.darkTheme.displayLarge.color
                opacity: 0
                transform: Translate { id: titleShift; y: 24 }
            }

            Text {
                id: tagline
                objectName: "tagline"
                Layout.fillWidth: true
                Layout.topMargin: 6
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: "Regardez ensemble, en parfaite synchronisation"
                font: AppTheme.darkTheme.bodyMedium.font
                color: AppTheme.darkTheme.bodyMedium.color
                opacity: 0
            }

            // Tab bar: the selected tab is a violet pill.
            Rectangle {
                id: tabBar
                objectName: "tabBar"
                Layout.fillWidth: true
                Layout.topMargin: 40
                implicitHeight: 52
                radius: 14
                color: AppTheme.darkTheme.surface
                border.width: 1
                border.color: AppTheme.darkTheme.outline
                opacity: 0

                Rectangle {
                    objectName: "tabIndicator"
                    x: 4 + home.screenState.tab * (tabBar.width - 8) / 2
                    y: 4
                    width: (tabBar.width - 8) / 2
                    height: tabBar.height - 8
                    radius: 10
                    color: AppTheme.darkTheme.primary
                    Behavior on x { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }
                }

                Row {
                    anchors.fill: parent
                    anchors.margins: 4
                    Repeater {
                        model: ["✦ Créer une salle", "→ Rejoindre"]
                        Item {
                            required property int index
                            required property string modelData
                            objectName: "tab" + index
                            width: (tabBar.width - 8) / 2
                            height: tabBar.height - 8
                            activeFocusOnTab: true
                            Keys.onSpacePressed: home.screenState.tab = index
                            Keys.onReturnPressed: home.screenState.tab = index
                            Keys.onEnterPressed: home.screenState.tab = index
                            FocusRing { targetRadius: 10 }
                            Text {
                                anchors.centerIn: parent
                                text: parent.modelData
                                font.family: AppTheme.darkTheme.labelLarge.font.family
                                font.pixelSize: 14
                                font.weight: Font.DemiBold
                                font.letterSpacing: 0.5
                                color: HomeRules.tabLabelColor(home.screenState.tab === parent.index)
                                Behavior on color { ColorAnimation { duration: 200 } }
                            }
                            MouseArea {
                                anchors.fill: parent
                                cursorShape: Qt.PointingHandCursor
                                onClicked: home.screenState.tab = parent.index
                            }
                        }
                    }
                }
            }

            // Form: the nickname, then the selected tab's content.
            SWTextField {
                id: nameField
                objectName: "nameField"
                Layout.topMargin: 24
                label: "Votre pseudo"
                hint: "Ex: Alice"
                icon: "person"
                errorText: home.screenState.nameError
                opacity: 0
                onAccepted: home.screenState.runSelectedAction()
            }

            Item {
                id: tabContent
                Layout.fillWidth: true
                Layout.topMargin: 16
                // Follows the selected tab at once; the two contents cross-fade.
                implicitHeight: home.screenState.tab === 0 ? createTab.implicitHeight : joinTab.implicitHeight

                ColumnLayout {
                    id: createTab
                    objectName: "createTab"
                    width: parent.width
                    spacing: 20
                    enabled: home.screenState.tab === 0
                    opacity: enabled ? 1 : 0
                    // The selected content takes the keyboard at once, before its fade shows it.
                    visible: enabled || opacity > 0
                    Behavior on opacity { NumberAnimation { duration: 250 } }

                    VideoSelector { screenState: home.screenState }
                    GradientButton {
                        objectName: "createButton"
                        label: "Créer la salle"
                        icon: "add_circle"
                        isLoading: home.screenState.isLoading
                        onPressed: home.screenState.createRoom()
                    }
                }

                ColumnLayout {
                    id: joinTab
                    objectName: "joinTab"
                    width: parent.width
                    spacing: 16
                    enabled: home.screenState.tab === 1
                    opacity: enabled ? 1 : 0
                    visible: enabled || opacity > 0
                    Behavior on opacity { NumberAnimation { duration: 250 } }

                    SWTextField {
                        id: codeField
                        objectName: "codeField"
                        label: "Code de la salle"
                        hint: "Ex: AB3X7K"
                        icon: "tag"
                        errorText: home.screenState.codeError
                        onAccepted: home.screenState.runSelectedAction()
                        inputFormatters: [(old, edited) => home.screenState.takeInvite(old, edited),
                                          (old, edited) => HomeRules.upperCase(old, edited),
                                          (old, edited) => HomeRules.limitCodeLength(old, edited)]
                    }
                    VideoSelector {
                        screenState: home.screenState
                        Layout.topMargin: 4
                    }
                    GradientButton {
                        objectName: "joinButton"
                        Layout.topMargin: 4
                        label: "Rejoindre la salle"
                        icon: "login"
                        color: AppTheme.darkTheme.secondary
                        isLoading: home.screenState.isLoading
                        onPressed: home.screenState.joinRoom()
                    }
                }
            }
        }
    }

    // Which database: discreet, out of the form's way.
    IconButton {
        objectName: "serverButton"
        anchors { top: parent.top; right: parent.right; margins: 12 }
        iconName: "dns"
        iconSize: 20
        iconColor: AppTheme.darkTheme.muted
        tip: home.container ? "Serveur : " + home.container.server.label : ""
        onClicked: serverDialog.open()
    }

    // The chosen file, shared by both tabs: computing, nothing chosen, or the file.
    component VideoSelector: Rectangle {
        id: selector
        objectName: "videoSelector"
        required property HomeScreenState screenState
        readonly property color mark: screenState.videoCard.mark
        Layout.fillWidth: true
        // One height in every state, so the form below never jumps.
        implicitHeight: 112
        radius: 14
        color: AppTheme.darkTheme.fieldFill
        border.width: screenState.videoCard.borderWidth
        border.color: screenState.videoCard.border
        Behavior on border.width { NumberAnimation { duration: 300 } }
        Behavior on border.color { ColorAnimation { duration: 300 } }

        activeFocusOnTab: true
        Keys.onSpacePressed: screenState.pickVideo()
        Keys.onReturnPressed: screenState.pickVideo()
        Keys.onEnterPressed: screenState.pickVideo()
        FocusRing { targetRadius: selector.radius }

        Row {
            objectName: "computing"
            visible: selector.screenState.videoSelector === HomeScreenState.Computing
            anchors.centerIn: parent
            spacing: 12
            ProgressSpinner {
                anchors.verticalCenter: parent.verticalCenter
                width: 20
                height: 20
                strokeWidth: 2
                color: AppTheme.darkTheme.primary
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Calcul de l'empreinte…"
                font: AppTheme.darkTheme.bodyMedium.font
                color: AppTheme.darkTheme.bodyMedium.color
            }
        }

        Column {
            objectName: "empty"
            visible: selector.screenState.videoSelector === HomeScreenState.Empty
            anchors.centerIn: parent
            spacing: 6
            SvgIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 36
                height: 36
                name: "video_file"
                color: AppTheme.darkTheme.primary
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Sélectionner une vidéo"
                font: AppTheme.darkTheme.titleMedium.font
                color: AppTheme.darkTheme.titleMedium.color
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "MP4, MKV, AVI, MOV…"
                font: AppTheme.darkTheme.bodySmall.font
                color: AppTheme.darkTheme.bodySmall.color
            }
        }

        RowLayout {
            objectName: "chosen"
            visible: selector.screenState.videoSelector === HomeScreenState.Chosen
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            spacing: 14

            Rectangle {
                implicitWidth: 40
                implicitHeight: 40
                radius: 10
                color: Qt.rgba(selector.mark.r, selector.mark.g, selector.mark.b, 0.15)
                SvgIcon {
                    objectName: "chosenMark"
                    anchors.centerIn: parent
                    width: 22
                    height: 22
                    name: selector.screenState.videoCard.icon
                    color: selector.mark
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Text {
                    objectName: "fileName"
                    Layout.fillWidth: true
                    text: selector.screenState.videoFileName
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.family: AppTheme.darkTheme.titleMedium.font.family
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: AppTheme.darkTheme.onSurface
                }
                Text {
                    objectName: "videoDetails"
                    Layout.fillWidth: true
                    visible: text !== ""
                    text: selector.screenState.videoDetails
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font: AppTheme.darkTheme.bodySmall.font
                    color: AppTheme.darkTheme.bodySmall.color
                }
            }
            SvgIcon {
                implicitWidth: 20
                implicitHeight: 20
                name: "edit"
                color: AppTheme.darkTheme.muted
            }
        }

        MouseArea {
            anchors.fill: parent
            cursorShape: selector.screenState.canPickVideo ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: selector.screenState.pickVideo()
        }
    }

    // The parts enter one after the other on first display.
    ParallelAnimation {
        running: true
        NumberAnimation { target: logo; property: "scale"; to: 1; duration: 600; easing.type: Easing.OutBack }
        NumberAnimation { target: logo; property: "opacity"; to: 1; duration: 400 }
        SequentialAnimation {
            PauseAnimation { duration: 100 }
            ParallelAnimation {
                NumberAnimation { target: titleShift; property: "y"; to: 0; duration: 500; easing.type: Easing.OutCubic }
                NumberAnimation { target: title; property: "opacity"; to: 1; duration: 500 }
            }
        }
        SequentialAnimation {
            PauseAnimation { duration: 200 }
            NumberAnimation { target: tagline; property: "opacity"; to: 1; duration: 500 }
        }
        SequentialAnimation {
            PauseAnimation { duration: 300 }
            NumberAnimation { target: tabBar; property: "opacity"; to: 1; duration: 400 }
        }
        SequentialAnimation {
            PauseAnimation { duration: 350 }
            NumberAnimation { target: nameField; property: "opacity"; to: 1; duration: 400 }
        }
    }
}
