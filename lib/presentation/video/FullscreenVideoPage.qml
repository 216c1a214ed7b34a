import QtQuick
import Quorvel

// The same video on a page of its own over the whole window, with its own
// controls; its exit button, or Escape, closes this page only.
Rectangle {
    id: page

    required property VideoControllerBinding controller
    property RoomNotices notices: null
    signal togglePlayPause

    // Where the keyboard focus was before the page opened; it goes back there.
    property Item focusBefore: null

    objectName: "fullscreenPage"
    anchors.fill: parent
    color: "black"
    focus: true

    function close() {
        if (page.focusBefore)
            page.focusBefore.forceActiveFocus()
        page.destroy()
    }

    Component.onCompleted: {
        focusBefore = Window.activeFocusItem
        forceActiveFocus()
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
        canOpenFullscreen: false
        onTogglePlayPause: page.togglePlayPause()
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
