import QtQuick
import Quorvel

// The same video on a page of its own over the whole window, with its own
// controls; its exit button closes this page only.
Rectangle {
    id: page

    required property VideoControllerBinding controller
    signal togglePlayPause

    objectName: "fullscreenPage"
    anchors.fill: parent
    color: "black"

    SWVideoWidget {
        anchors.fill: parent
        controller: page.controller
        onTogglePlayPause: page.togglePlayPause()
    }

    IconButton {
        objectName: "exitFullscreenButton"
        x: 8
        y: 8
        iconSize: 24
        iconName: "fullscreen_exit"
        onClicked: page.destroy()
    }
}
