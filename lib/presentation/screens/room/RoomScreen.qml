import QtQuick
import QtQuick.Controls
import Quorvel

// One room on screen: the app bar, the video with its status, the info bar,
// the participants and the chat, laid out as a column up to 768 wide and as a
// row with a chat column beyond. Everything but the chat toggle is the
// coordinator's state.
Rectangle {
    id: screen

    required property RoomScreenState roomState
    // The application's ProviderContainer.
    required property QtObject container

    // The user confirmed leaving and the room is left: whoever shows the
    // screen takes it away.
    signal closed()

    readonly property bool desktop: RoomScreenRules.usesDesktopLayout(body.width)
    // Messages show over the top of the picture, clear of every control.
    readonly property Item snackArea: videoArea

    color: AppTheme.darkTheme.background

    Component.onCompleted: roomState.initState()
    Component.onDestruction: roomState.dispose()

    Connections {
        target: screen.roomState
        function onLeaveConfirmationRequested() {
            const invite = screen.roomState.inviteToFollow !== ""
            leaveDialog.title = invite ? "Rejoindre cette salle ?" : "Quitter la salle ?"
            leaveDialog.confirmText = invite ? "Rejoindre" : "Quitter"
            leaveDialog.open()
        }
        function onCloseRequested() { screen.closed() }
        function onRemovedByHost() { SnackHelper.error(screen, "❌ L'hôte vous a retiré de la salle.", 6000) }
    }

    RoomLiveData {
        id: live
        container: screen.container
        roomId: screen.roomState.roomId
    }

    ChatUnread {
        id: unread
        container: screen.container
        roomId: screen.roomState.roomId
        userId: live.userId
        reading: screen.roomState.showChat
    }

    // The room's keys, in the window that shows the room.
    Binding {
        target: screen.roomState.keyboard
        property: "window"
        value: screen.Window.window
    }
    Connections {
        target: screen.roomState.keyboard
        function onFullScreenToggleRequested() {
            if (videoLoader.item)
                videoLoader.item.toggleFullscreen()
        }
        function onWindowFullScreenToggleRequested() {
            if (videoLoader.item)
                videoLoader.item.toggleWindowFullscreen()
        }
        function onHelpToggleRequested() { keysHelp.visible ? keysHelp.close() : keysHelp.open() }
    }
    RoomKeysHelp {
        id: keysHelp
        lines: screen.roomState.keyboard.help
    }

    PlaylistPanel {
        id: playlistPanel
        playlist: screen.roomState.playlist
        folder: screen.roomState.playlist.videoFolder
    }

    LeaveRoomDialog {
        id: leaveDialog
        objectName: "leaveDialog"
        onAnswered: (answer) => screen.roomState.answerLeaveConfirmation(answer)
    }

    Rectangle {
        id: appBar
        objectName: "appBar"
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 56
        color: AppTheme.darkTheme.surface

        IconButton {
            id: backButton
            objectName: "backButton"
            anchors { left: parent.left; leftMargin: 4; verticalCenter: parent.verticalCenter }
            iconName: "arrow_back"
            iconColor: AppTheme.darkTheme.onSurface
            onClicked: screen.roomState.leaveRoom()
        }

        // The title sits centred in the room the side controls leave.
        Item {
            anchors { left: backButton.right; right: actions.left; top: parent.top; bottom: parent.bottom }
            clip: true

            Row {
                anchors.centerIn: parent
                spacing: 8

                RoomCodeBadge {
                    objectName: "codeBadge"
                    anchors.verticalCenter: parent.verticalCenter
                    code: screen.roomState.roomCode
                }
                // The code with the server and its key: all a friend needs.
                IconButton {
                    id: copyInvite
                    objectName: "copyInviteButton"
                    anchors.verticalCenter: parent.verticalCenter
                    iconName: "link"
                    iconSize: 20
                    iconColor: AppPalette.lightViolet
                    tip: "Copier l'invitation"
                    onClicked: {
                        const copy = screen.roomState.copyInvite()
                        if (copy.copied)
                            SnackHelper.success(copyInvite, copy.message)
                        else
                            SnackHelper.error(copyInvite, copy.message)
                    }
                }
                SyncStatusIndicator {
                    objectName: "syncIndicator"
                    anchors.verticalCenter: parent.verticalCenter
                    driftMs: screen.roomState.displayedDriftMs
                    isSyncing: screen.roomState.isSyncing
                    isHost: screen.roomState.isHost
                    offline: screen.roomState.connection.offline
                }
            }
        }

        Row {
            id: actions
            anchors { right: parent.right; rightMargin: 4; verticalCenter: parent.verticalCenter }

            // A count, not a control: muted, as the text beside the buttons.
            SvgIcon {
                anchors.verticalCenter: parent.verticalCenter
                width: 18
                height: 18
                name: "people"
                color: AppTheme.darkTheme.muted
            }
            Text {
                objectName: "participantCount"
                anchors.verticalCenter: parent.verticalCenter
                leftPadding: 4
                rightPadding: 8
                text: live.participantCount
                font: AppTheme.darkTheme.bodyMedium.font
                color: AppTheme.darkTheme.muted
            }
            IconButton {
                objectName: "chatToggle"
                anchors.verticalCenter: parent.verticalCenter
                iconName: screen.roomState.showChat ? "chat_bubble" : "chat_bubble_outline"
                iconColor: screen.roomState.showChat ? AppTheme.darkTheme.primary : AppTheme.darkTheme.muted
                tip: "Chat"
                onClicked: screen.roomState.showChat = !screen.roomState.showChat

                // What came while the chat was hidden.
                Rectangle {
                    objectName: "unreadBadge"
                    visible: unread.count > 0
                    x: parent.width - width - 2
                    y: 2
                    width: Math.max(height, unreadText.implicitWidth + 8)
                    height: 16
                    radius: 8
                    color: AppTheme.darkTheme.primary

                    Text {
                        id: unreadText
                        objectName: "unreadCount"
                        anchors.centerIn: parent
                        text: RoomScreenRules.unreadBadgeText(unread.count)
                        font.family: AppTheme.darkTheme.bodySmall.font.family
                        font.pixelSize: 10
                        font.bold: true
                        color: "white"
                    }
                }
            }
            IconButton {
                objectName: "playlistToggle"
                anchors.verticalCenter: parent.verticalCenter
                iconName: "video_file"
                iconColor: playlistPanel.opened ? AppTheme.darkTheme.primary : AppTheme.darkTheme.muted
                tip: "Liste de lecture"
                onClicked: playlistPanel.opened ? playlistPanel.close() : playlistPanel.open()
            }
        }
    }

    Item {
        id: body
        objectName: "body"
        anchors { left: parent.left; right: parent.right; top: appBar.bottom; bottom: parent.bottom }

        readonly property real mainWidth: RoomScreenRules.mainColumnWidth(width, screen.roomState.showChat)

        Rectangle {
            id: videoArea
            objectName: "videoArea"
            width: body.mainWidth
            readonly property real heightLeft: body.height - infoBar.height - participantsStrip.height
            height: screen.desktop ? Math.max(0, heightLeft)
                                   : RoomScreenRules.mobileVideoHeight(width, heightLeft, screen.roomState.showChat)
            color: "black"
            clip: true

            // There as soon as the player starts opening: the file opens only
            // once the view's picture is attached.
            Loader {
                id: videoLoader
                anchors.fill: parent
                active: screen.roomState.video !== null
                sourceComponent: videoView
            }

            // Until the player is ready, and for good after an error, a cover
            // hides the view and takes its input.
            Loader {
                anchors.fill: parent
                active: screen.roomState.hasPlayerError || !screen.roomState.playerReady
                sourceComponent: screen.roomState.hasPlayerError ? errorOverlay : playerSpinner
            }

            Rectangle {
                id: syncingOverlay
                objectName: "syncingOverlay"
                anchors.fill: parent
                visible: screen.roomState.isSyncing
                color: Qt.rgba(0, 0, 0, 0.45)

                // Takes every press, wheel and hover over the video while shown.
                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.AllButtons
                    hoverEnabled: true
                    preventStealing: true
                    onWheel: (wheel) => wheel.accepted = true
                }
                Column {
                    anchors.centerIn: parent
                    spacing: 8

                    ProgressSpinner {
                        anchors.horizontalCenter: parent.horizontalCenter
                        color: AppTheme.darkTheme.secondary
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "Sync…"
                        font.family: AppTheme.darkTheme.bodySmall.font.family
                        font.pixelSize: 12
                        color: Qt.rgba(1, 1, 1, 0.7)
                    }
                }
            }

            EpisodeOverlay {
                anchors.fill: parent
                playlist: screen.roomState.playlist
                folder: screen.roomState.playlist.videoFolder
            }

            RoomNoticeBubble {
                notices: screen.roomState.notices
            }

            StartWaitBanner {
                readiness: screen.roomState.readiness
            }
        }

        ConnectionBanner {
            anchors { left: videoArea.left; right: videoArea.right; top: videoArea.top }
            status: screen.roomState.connection
        }

        Rectangle {
            id: infoBar
            objectName: "infoBar"
            anchors.top: videoArea.bottom
            width: body.mainWidth
            height: 32
            color: AppTheme.darkTheme.surface

            Text {
                objectName: "roleText"
                anchors { left: parent.left; leftMargin: 16; verticalCenter: parent.verticalCenter }
                text: screen.roomState.host.roleText
                font: AppTheme.darkTheme.bodySmall.font
                color: RoomScreenRules.roleColor(screen.roomState.isHost)
            }
            StallSettingToggle {
                anchors.centerIn: parent
                visible: screen.roomState.isHost && screen.roomState.readiness !== null
                readiness: screen.roomState.readiness
            }
            Text {
                objectName: "driftText"
                anchors { right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
                text: RoomScreenRules.driftText(screen.roomState.displayedDriftMs)
                visible: text !== ""
                font: AppTheme.darkTheme.bodySmall.font
                color: RoomScreenRules.driftColor(screen.roomState.displayedDriftMs)
            }
        }

        // An empty band while the first record is awaited; nothing without a record.
        Item {
            id: participantsStrip
            objectName: "participantsStrip"
            anchors.top: infoBar.bottom
            width: body.mainWidth
            height: live.loading || live.hasRoom ? 52 : 0

            ParticipantsPanel {
                objectName: "participantsPanel"
                anchors.fill: parent
                visible: live.hasRoom
                participants: live.participants
                hostId: live.hostId
                absentIds: screen.roomState.absentIds
                statuses: screen.roomState.readiness ? screen.roomState.readiness.statuses : ({})
                health: screen.roomState.readiness ? screen.roomState.readiness.health : undefined
                host: screen.roomState.host
            }
        }

        Rectangle {
            objectName: "chatDivider"
            visible: screen.desktop && screen.roomState.showChat
            x: body.mainWidth
            width: 1
            height: body.height
            color: AppTheme.darkTheme.outline
        }

        // Hiding the chat ends the panel; showing it builds a new one.
        Loader {
            id: chat
            objectName: "chatColumn"
            active: screen.roomState.showChat
            x: screen.desktop ? body.mainWidth + 1 : 0
            y: screen.desktop ? 0 : participantsStrip.y + participantsStrip.height
            width: screen.desktop ? RoomScreenRules.chatColumnWidth() : body.width
            height: Math.max(0, body.height - y)

            sourceComponent: ChatPanel {
                container: screen.container
                roomId: screen.roomState.roomId
                userId: live.userId
                // The draft outlives the panel, which hiding the chat ends.
                draft: screen.roomState.chatDraft
                onDraftEdited: (text) => screen.roomState.chatDraft = text
                onInviteRequested: (invite) => screen.roomState.followInvite(invite)
                outbox: screen.roomState.chatOutbox
            }
        }
    }

    Component {
        id: videoView
        SWVideoWidget {
            objectName: "videoView"
            controller: screen.roomState.video
            notices: screen.roomState.notices
            sound: screen.roomState.sound
            speed: screen.roomState.roomSpeed
            controlRefusal: screen.roomState.host.controlRefusal
            onTogglePlayPause: screen.roomState.togglePlayPause()
        }
    }

    Component {
        id: playerSpinner
        Rectangle {
            color: "black"

            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.AllButtons
            }
            ProgressSpinner {
                objectName: "playerSpinner"
                anchors.centerIn: parent
                color: AppTheme.darkTheme.primary
            }
        }
    }

    Component {
        id: errorOverlay
        Rectangle {
            color: "black"

            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.AllButtons
            }
            Rectangle {
                objectName: "errorOverlay"
                anchors.fill: parent
                color: Qt.rgba(0, 0, 0, 0.87)
            }
            Column {
                anchors.centerIn: parent
                width: parent.width - 48
                spacing: 8

                SvgIcon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 48
                    height: 48
                    name: "error"
                    color: AppTheme.darkTheme.error
                }
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: "Erreur lecteur"
                    font: AppTheme.darkTheme.titleMedium.font
                    color: AppTheme.darkTheme.error
                }
                Text {
                    objectName: "playerErrorText"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: screen.roomState.playerError
                    textFormat: Text.PlainText
                    font.family: AppTheme.darkTheme.bodySmall.font.family
                    font.pixelSize: 12
                    color: Qt.rgba(1, 1, 1, 0.6)
                }
            }
        }
    }
}
