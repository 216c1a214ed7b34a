import QtQuick
import QtQuick.Controls
import Quorvel

// The application root: one always-dark window whose page stack starts on the
// home screen; a room screen is pushed over it and popped on leaving, so the
// home screen comes back as it was left.
ApplicationWindow {
    id: app

    // The application's ProviderContainer, given when the window is created.
    required property QtObject container
    readonly property StackView stack: stack
    // The home screen's state, made by the application with the container.
    required property HomeScreenState homeState
    // What later starts hand to this window; none in tests that make the
    // window themselves.
    property LaunchHandover handover: null
    // The room being left because the window is to close.
    property RoomScreenState quittingRoom: null

    // Closing the window, or the process told to end, leaves the room as its
    // leave flow says; the process ends once it lets go.
    function quit() {
        const room = stack.depth > 1 ? stack.currentItem.roomState : null
        if (!room) {
            Qt.quit()
            return
        }
        quittingRoom = room
        room.quit()
    }

    onClosing: (close) => {
        if (stack.depth > 1) {
            close.accepted = false
            quit()
        }
    }

    Connections {
        target: app.quittingRoom
        function onQuitReady() { Qt.quit() }
    }

    width: 1100
    height: 720
    minimumWidth: RoomScreenRules.minimumWindowSize().width
    minimumHeight: RoomScreenRules.minimumWindowSize().height
    visible: true
    title: "Quorvel"
    color: AppTheme.darkTheme.background
    font.family: "Inter"
    // Qt's own controls, the file dialog drawn by Qt among them, in the
    // theme's dark colours.
    palette {
        window: AppTheme.darkTheme.surface
        windowText: AppTheme.darkTheme.onSurface
        base: AppTheme.darkTheme.fieldFill
        alternateBase: AppTheme.darkTheme.surface
        text: AppTheme.darkTheme.onSurface
        placeholderText: AppTheme.darkTheme.muted
        button: AppTheme.darkTheme.fieldFill
        buttonText: AppTheme.darkTheme.onSurface
        brightText: "white"
        highlight: AppTheme.darkTheme.primary
        highlightedText: "white"
        light: AppTheme.darkTheme.outline
        midlight: AppTheme.darkTheme.outline
        mid: AppTheme.darkTheme.outline
        dark: AppTheme.darkTheme.background
        shadow: "black"
        toolTipBase: AppTheme.darkTheme.fieldFill
        toolTipText: AppTheme.darkTheme.onSurface
    }

    StackView {
        id: stack
        anchors.fill: parent
        initialItem: HomeScreen {
            container: app.container
            screenState: app.homeState
        }
    }

    Connections {
        target: app.homeState
        function onRoomOpened(roomState) {
            stack.push(roomScreen, { roomState: roomState, container: app.container })
        }
    }

    // A room on screen is not left for what a later start brings: it says so.
    Connections {
        target: app.handover
        function onHeldForRoom(message) { SnackHelper.info(stack.currentItem, message) }
    }

    Component {
        id: roomScreen
        RoomScreen {
            // Left to follow an invite from the chat: the home screen takes it.
            onClosed: {
                const invite = roomState.inviteToFollow
                stack.pop()
                if (invite !== "")
                    app.homeState.openInvite(invite)
            }
        }
    }
}
