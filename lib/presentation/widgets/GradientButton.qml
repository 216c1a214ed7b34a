import QtQuick
import QtQuick.Layouts
import Quorvel

// The main action button: a gradient face that shrinks while pressed, and a
// spinner in place of its content while its action is under way.
Item {
    id: button

    property string label
    property string icon
    property bool isLoading: false
    // The base colour of the gradient; violet unless the screen gives another.
    property color color: AppTheme.darkTheme.primary

    // Emitted on a tap (press and release on the button), never while loading.
    signal pressed()

    // Progress of the press animation, 0 at rest and 1 fully pressed.
    property real _ctrl: 0
    readonly property real _scale: WidgetRules.pressScale(_ctrl)

    // Forms give it their whole width.
    Layout.fillWidth: true
    implicitWidth: 240
    implicitHeight: 52
    scale: _scale
    activeFocusOnTab: true

    // Enter or Space on the focused button is a tap, with the same press effect.
    function _keyTap() {
        _animateTo(1)
        keyRelease.restart()
        if (!isLoading)
            pressed()
    }
    Keys.onReturnPressed: _keyTap()
    Keys.onEnterPressed: _keyTap()
    Keys.onSpacePressed: _keyTap()
    Timer {
        id: keyRelease
        interval: 90
        onTriggered: button._animateTo(0)
    }

    // A soft shadow 6 below: stacked faint layers growing outward stand in for
    // a blur, which Qt Quick 6.4 offers only through extra modules.
    Repeater {
        model: 9
        Rectangle {
            required property int index
            readonly property real inset: 6 - 2 * index
            anchors.fill: face
            anchors.leftMargin: inset
            anchors.rightMargin: inset
            anchors.topMargin: inset + 6
            anchors.bottomMargin: inset - 6
            radius: Math.max(0, face.radius - inset)
            color: button.color
            opacity: 0.047
        }
    }

    Rectangle {
        id: face
        anchors.fill: parent
        radius: 14
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: button.color }
            GradientStop { position: 1; color: WidgetRules.gradientEnd(button.color) }
        }
    }

    FocusRing {
        targetRadius: face.radius
    }

    ProgressSpinner {
        id: spinner
        objectName: "spinner"
        anchors.centerIn: parent
        width: 22
        height: 22
        strokeWidth: 2.5
        color: "white"
        // The change takes 200 ms: the one shown fades out, then the other in,
        // so the spinner never sits over the label.
        opacity: button.isLoading && content.opacity === 0 ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 100 } }
    }

    Row {
        id: content
        objectName: "content"
        anchors.centerIn: parent
        spacing: 8
        opacity: !button.isLoading && spinner.opacity === 0 ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 100 } }

        SvgIcon {
            anchors.verticalCenter: parent.verticalCenter
            visible: button.icon !== ""
            width: 20
            height: 20
            name: button.icon
            color: "white"
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: button.label
            font.family: AppTheme.darkTheme.button.font.family
            font.pixelSize: 16
            font.bold: true
            color: "white"
        }
    }

    NumberAnimation {
        id: pressAnimation
        target: button
        property: "_ctrl"
    }

    // Runs the press animation toward 1 (pressed) or 0 (rest) from where it is,
    // taking the share of the 90 ms that the distance left needs.
    function _animateTo(target) {
        pressAnimation.stop()
        pressAnimation.to = target
        pressAnimation.duration = 90 * Math.abs(target - _ctrl)
        pressAnimation.start()
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: button.isLoading ? Qt.ArrowCursor : Qt.PointingHandCursor
        onPressed: button._animateTo(1)
        onReleased: button._animateTo(0)
        onCanceled: button._animateTo(0)
        onClicked: {
            if (!button.isLoading)
                button.pressed()
        }
    }
}
