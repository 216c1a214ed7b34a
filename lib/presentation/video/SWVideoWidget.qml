import QtQuick
import QtQuick.Controls
import Quorvel

// The picture of a video controller with its controls laid over it: play/pause,
// seek bar, time and full screen. Play/pause goes through togglePlayPause; the
// seek bar moves the player at every step, and its binding tells once, when
// the bar is let go, where the seek ended. A double click opens or closes the
// full-screen page.
// The view itself takes the keyboard in the Tab order, with its controls shown
// while the keyboard is on it or on them.
Rectangle {
    id: view

    required property VideoControllerBinding controller
    // False on the full-screen page, which already covers the window.
    property bool canOpenFullscreen: true
    // The full-screen page opened from this view, while it is open.
    property Item openedPage: null
    // Who moved the room, shown on the full-screen page too; none outside a room.
    property RoomNotices notices: null
    // The player's sound and tracks; none for a view without them.
    property SoundAndTracksControls sound: null
    // The room's speed; none for a view outside a room.
    property RoomSpeedControl speed: null
    // Why this member may not play, pause or seek for the room; empty when it may.
    property string controlRefusal: ""
    signal togglePlayPause
    // Asked of the page that holds this view, to close it.
    signal leaveFullscreenRequested

    readonly property bool keyboardInside: view.activeFocus || playPauseButton.activeFocus
                                           || seekBarFocus.activeFocus || fullscreenButton.activeFocus

    color: "black"
    activeFocusOnTab: true

    VideoOverlay {
        id: overlay
        held: view.keyboardInside
        doubleTapInterval: Qt.styleHints.mouseDoubleClickInterval
        onTogglePlayPauseRequested: view.togglePlayPause()
        onFullScreenToggleRequested: view.toggleFullscreen()
    }

    VideoItem {
        objectName: "videoPicture"
        anchors.fill: parent
        output: view.controller.videoOutput
        // Under the page it would be drawn for nobody, once more each frame.
        visible: view.openedPage === null
    }

    // Under the controls, so that their own presses never count as taps.
    MouseArea {
        anchors.fill: parent
        onClicked: overlay.tap()
        onDoubleClicked: overlay.doubleTap()
        onWheel: (wheel) => view.sound ? view.sound.turnWheel(wheel.angleDelta.y) : wheel.accepted = false
    }

    // Inside the edges: the area around the view may clip.
    FocusRing {
        anchors.margins: 2
        visible: view.activeFocus
        z: 1
    }

    // At the top right: the room's notices take the middle.
    Loader {
        anchors { top: parent.top; right: parent.right; margins: 16 }
        active: view.sound !== null
        sourceComponent: PlayerNotice { controls: view.sound }
    }

    // A pointer that moves over the view, controls included, shows them; one
    // resting, or a view appearing under it, does not.
    HoverHandler {
        // Where the pointer last was over the view; x is -1 while it is away.
        property point last: Qt.point(-1, -1)
        onHoveredChanged: last = hovered ? point.position : Qt.point(-1, -1)
        onPointChanged: {
            if (!hovered)
                return
            const at = point.position
            if (last.x >= 0 && (at.x !== last.x || at.y !== last.y))
                overlay.pointerMoved()
            last = at
        }
    }

    // Loaded by name when needed: the page itself holds a view, so the two
    // types cannot name each other statically.
    function openFullscreen() {
        const fullscreenPage = Qt.createComponent("FullscreenVideoPage.qml")
        const page = fullscreenPage.createObject(view.Window.contentItem,
                                                 { controller: view.controller, notices: view.notices, sound: view.sound,
                                                   speed: view.speed })
        page.togglePlayPause.connect(view.togglePlayPause)
        view.openedPage = page
    }

    // The page with the window itself full screen, or back as it was; the page
    // opened without it takes it.
    function toggleWindowFullscreen() {
        if (view.openedPage && view.openedPage.windowFullScreen) {
            view.openedPage.close()
            return
        }
        if (!view.openedPage)
            view.openFullscreen()
        view.openedPage.enterWindowFullScreen()
    }

    // Opens the page, or closes the one open; on the page, closes it.
    function toggleFullscreen() {
        if (view.openedPage)
            view.openedPage.close()
        else if (view.canOpenFullscreen)
            view.openFullscreen()
        else
            view.leaveFullscreenRequested()
    }

    Item {
        objectName: "controls"
        anchors.fill: parent
        visible: overlay.shown || (soundAndTracks.item !== null && soundAndTracks.item.menuOpen)

        // Darkened edges keep the controls legible over a bright picture.
        Rectangle {
            anchors { left: parent.left; right: parent.right; top: parent.top }
            height: parent.height / 4
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(0, 0, 0, 0.54) }
                GradientStop { position: 1; color: "transparent" }
            }
        }
        Rectangle {
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: parent.height / 4
            gradient: Gradient {
                GradientStop { position: 0; color: "transparent" }
                GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.54) }
            }
        }

        IconButton {
            id: playPauseButton
            objectName: "playPauseButton"
            anchors.centerIn: parent
            iconSize: 64
            iconName: view.controller.playing ? "pause_circle" : "play_circle"
            enabled: view.controlRefusal === ""
            opacity: enabled ? 1 : 0.4
            onClicked: view.togglePlayPause()
        }

        // A disabled button takes no hover: this says why in its place.
        Item {
            objectName: "controlRefusalArea"
            anchors.fill: playPauseButton
            visible: view.controlRefusal !== ""

            HoverHandler {
                id: refusedHover
            }

            Tip {
                visible: refusedHover.hovered
                text: view.controlRefusal
            }
        }

        Column {
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }

            // The bar takes the keyboard through this item, whose keys are
            // the room's (5 s, 1 s, 10 s steps), not the bar's own tenths; a
            // drag leaves the keyboard where it was.
            Item {
                id: seekBarFocus
                objectName: "seekBarFocus"
                width: parent.width
                height: seekBar.height
                activeFocusOnTab: true

                FocusRing {
                    targetRadius: 4
                    anchors.margins: 0
                    visible: seekBarFocus.activeFocus
                }

                Slider {
                    id: seekBar
                    objectName: "seekBar"
                    width: parent.width
                    focusPolicy: Qt.NoFocus
                    from: 0
                    to: 1
                    enabled: view.controlRefusal === ""
                    value: view.controller.seekValue
                    onMoved: view.controller.seekToFraction(value)
                    onPressedChanged: view.controller.setSeekBarHeld(pressed)

                    background: Rectangle {
                        x: seekBar.leftPadding
                        y: seekBar.topPadding + (seekBar.availableHeight - height) / 2
                        width: seekBar.availableWidth
                        height: 4
                        radius: 2
                        color: Qt.rgba(1, 1, 1, 0.3)

                        Rectangle {
                            width: seekBar.visualPosition * parent.width
                            height: parent.height
                            radius: 2
                            color: AppTheme.darkTheme.primary
                        }
                    }
                    handle: Rectangle {
                        x: seekBar.leftPadding + seekBar.visualPosition * (seekBar.availableWidth - width)
                        y: seekBar.topPadding + (seekBar.availableHeight - height) / 2
                        width: 14
                        height: 14
                        radius: 7
                        color: AppTheme.darkTheme.primary
                    }
                }
            }

            Item {
                width: parent.width
                height: fullscreenButton.height

                Text {
                    objectName: "timeText"
                    anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
                    text: view.controller.timeText
                    textFormat: Text.PlainText
                    font.family: AppTheme.darkTheme.bodySmall.font.family
                    font.pixelSize: 12
                    color: "white"
                }
                Loader {
                    id: soundAndTracks
                    anchors.right: fullscreenButton.visible ? fullscreenButton.left : parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    active: view.sound !== null
                    sourceComponent: Row {
                        readonly property bool menuOpen: trackMenu.menuOpen
                                                         || (speedMenu.item !== null && speedMenu.item.menuOpen)
                        VolumeControl {
                            controls: view.sound
                            showSlider: view.sound.roomForVolumeSlider(view.width)
                        }
                        Loader {
                            id: speedMenu
                            active: view.speed !== null
                            sourceComponent: SpeedMenu { control: view.speed }
                        }
                        TrackMenu { id: trackMenu; controls: view.sound }
                    }
                }
                IconButton {
                    id: fullscreenButton
                    objectName: "fullscreenButton"
                    anchors.right: parent.right
                    visible: view.canOpenFullscreen
                    iconSize: 22
                    iconName: "fullscreen"
                    onClicked: view.openFullscreen()
                }
            }
        }
    }
}
