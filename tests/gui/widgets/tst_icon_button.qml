import QtQuick
import QtTest
import Quorvel

TestCase {
    id: testCase
    name: "IconButton"
    when: windowShown
    visible: true
    width: 300
    height: 200

    Component {
        id: buttonComponent
        IconButton {
            x: 100
            y: 60
            iconName: "chat_bubble"
        }
    }

    Item {
        id: elsewhere
        width: 10
        height: 10
    }

    // Hover and press deepen a round wash; the keyboard's focus shows a ring.
    function test_hoverPressAndFocusShow() {
        const button = createTemporaryObject(buttonComponent, testCase)
        const wash = findChild(button, "wash")
        const ring = findChild(button, "focusRing")
        mouseMove(elsewhere)
        tryCompare(wash, "opacity", 0)
        mouseMove(button)
        tryVerify(() => wash.opacity > 0)
        const hovered = wash.opacity
        tryVerify(() => wash.opacity === hovered)
        mousePress(button)
        tryVerify(() => wash.opacity > hovered)
        mouseRelease(button)
        compare(ring.visible, false)
        button.forceActiveFocus(Qt.TabFocusReason)
        compare(ring.visible, true)
        // Drawn: no item it lies in is transparent, as the wash is at rest.
        mouseMove(elsewhere)
        tryCompare(wash, "opacity", 0)
        for (let item = ring; item; item = item.parent)
            verify(item.opacity > 0, "transparent: " + item)
    }

    // However the focus came (a dialog giving it back), it shows: a button
    // never holds the keyboard unseen.
    function test_anyFocusShowsTheRing() {
        const button = createTemporaryObject(buttonComponent, testCase)
        const ring = findChild(button, "focusRing")
        button.forceActiveFocus(Qt.OtherFocusReason)
        compare(ring.visible, true)
    }

    // The tooltip is the application's dark one.
    function test_tipShowsOnHover() {
        const button = createTemporaryObject(buttonComponent, testCase, { tip: "Chat" })
        const tip = findChild(button, "tooltip")
        mouseMove(elsewhere)
        compare(tip.visible, false)
        mouseMove(button)
        tryCompare(tip, "visible", true)
        compare(tip.text, "Chat")
        verify(Qt.colorEqual(tip.background.color, "#1a1a26"))
        verify(Qt.colorEqual(tip.contentItem.color, "#f0f0ff"))
    }
}
