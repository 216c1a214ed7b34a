import QtQuick
import QtTest
import Quorvel

TestCase {
    id: testCase
    name: "RoomCodeBadge"
    when: windowShown
    visible: true
    width: 480
    height: 320

    Component {
        id: badgeComponent
        RoomCodeBadge { code: "BC2D3E" }
    }

    // Reads the system clipboard the way a user would: by pasting it.
    TextInput {
        id: pasteTarget
        visible: false
    }

    function shownSnackText() {
        const children = testCase.parent.children
        for (let i = 0; i < children.length; ++i) {
            if (children[i].objectName === "snack" && children[i].visible)
                return findChild(children[i], "snackText").text
        }
        return ""
    }

    function test_tapCopiesTheCodeAndConfirms_data() {
        return [{ tag: "centre", x: -1, y: -1 }, { tag: "corner", x: 2, y: 2 }]
    }

    function test_tapCopiesTheCodeAndConfirms(data) {
        Clipboard.setText("autre chose")
        const badge = createTemporaryObject(badgeComponent, testCase)
        mouseClick(badge, data.x < 0 ? badge.width / 2 : data.x, data.y < 0 ? badge.height / 2 : data.y)
        pasteTarget.text = ""
        pasteTarget.paste()
        compare(pasteTarget.text, "BC2D3E")
        compare(shownSnackText(), "Code \"BC2D3E\" copié !")
        compare(findChild(badge, "codeText").text, "BC2D3E")
    }
}
