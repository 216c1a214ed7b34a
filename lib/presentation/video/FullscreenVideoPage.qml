import QtQuick
import Quorvel

// The same video on a page of its own over the whole window, with its own
// controls; the window keeps its size and mode. Only F11 puts the window
// itself full screen with the page (enterWindowFullScreen), as any desktop
// application's own full screen. Its exit button, Escape or a double click
// closes this page, and gives the window back as it was.
Rectangle {
    id: page

    required property VideoControllerBinding controller
    property RoomNotices notices: null
    property SoundAndTracksControls sound: null
    property RoomSpeedControl speed: null
    signal togglePlayPause

    // Where the keyboard focus was before the page opened; it goes back there.
    property Item focusBefore: null

    objectName: "fullscreenPage"
    anchors.fill: parent
    color: "black"
    focus: true

    // The window full screen too, until the page closes.
    readonly property bool windowFullScreen: windowMode.active

    function enterWindowFullScreen() {
        windowMode.enter()
    }

    function close() {
        windowMode.leave()
        if (page.focusBefore)
            page.focusBefore.forceActiveFocus()
        page.destroy()
    }

    Component.onCompleted: {
        focusBefore = Window.activeFocusItem
        forceActiveFocus()
    }

    WindowFullScreen {
        id: windowMode
        window: page.Window.window
        // The desktop took the window out of full screen: the page goes too.
        onLeftElsewhere: page.close()
    }
    Keys.onEscapePressed: close()
    // The keyboard stays on the page: Tab must not reach the room underneath.
    Keys.onTabPressed: (event) => event.accepted = true
    Keys.onBacktabPressed: (event) => event.accepted = true

    // The page hides the room underneath: no hover, wheel or press gets
    // through to the controls, tooltips and lists it covers.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: (wheel) => wheel.accepted = true
    }

    SWVideoWidget {
        anchors.fill: parent
        controller: page.controller
        sound: page.sound
        speed: page.speed
        canOpenFullscreen: false
        onTogglePlayPause: page.togglePlayPause()
        onLeaveFullscreenRequested: page.close()
    }

    Loader {
        anchors.fill: parent
        active: page.notices !== null
        sourceComponent: RoomNoticeBubble { notices: page.notices }
    }

    IconButton {
        objectName: "exitFullscreenButton"
        x: 8
        y: 8
        iconSize: 24
        iconName: "fullscreen_exit"
        onClicked: page.close()
    }
}
