import QtQuick
import QtTest
import Quorvel

TestCase {
    id: testCase
    name: "SnackHelper"
    when: windowShown
    visible: true
    width: 480
    height: 320

    // The messages on this window, shown or not yet removed.
    function snacks() {
        const found = []
        const children = testCase.parent.children
        for (let i = 0; i < children.length; ++i) {
            if (children[i].objectName === "snack")
                found.push(children[i])
        }
        return found
    }

    function visibleSnacks() {
        return snacks().filter(s => s.visible)
    }

    function cleanup() {
        // An error message with a short time clears whatever a test left.
        SnackHelper.error(testCase, "fin", 1)
        tryVerify(() => snacks().length === 0)
    }

    function test_successAndError_data() {
        return [
            { tag: "success", show: () => SnackHelper.success(testCase, "Enregistré"), text: "Enregistré",
              color: "#2ed573", icon: true },
            { tag: "error", show: () => SnackHelper.error(testCase, "Échec"), text: "Échec", color: "#ff4757",
              icon: true },
            // A text that opens with its own cross gets no second mark.
            { tag: "error with its mark", show: () => SnackHelper.error(testCase, "❌ Code invalide."),
              text: "❌ Code invalide.", color: "#ff4757", icon: false },
        ]
    }

    function test_successAndError(data) {
        data.show()
        compare(visibleSnacks().length, 1)
        const snack = visibleSnacks()[0]
        compare(findChild(snack, "snackText").text, data.text)
        compare(findChild(snack, "snackIcon").visible, data.icon)
        verify(Qt.colorEqual(snack.accent, data.color))
        verify(Qt.colorEqual(snack.color, "#1a1a26"))
        // Centred 16 below the window's top, only as wide as its text needs.
        compare(snack.y, 16)
        fuzzyCompare(snack.x + snack.width / 2, testCase.parent.width / 2, 0.5)
        verify(snack.width < testCase.parent.width / 2)
    }

    function test_secondMessageDismissesTheFirstAtOnce() {
        SnackHelper.success(testCase, "premier")
        SnackHelper.error(testCase, "second")
        const shown = visibleSnacks()
        compare(shown.length, 1)
        compare(findChild(shown[0], "snackText").text, "second")
        tryVerify(() => snacks().length === 1)
    }

    function test_removedAfterItsTime() {
        SnackHelper.error(testCase, "bref", 300)
        compare(visibleSnacks().length, 1)
        tryVerify(() => snacks().length === 0, 5000)
    }

    function test_longTextWrapsAndStaysPlain() {
        const markup = "<img src=\"http://127.0.0.1:1/x\"><b>hi</b> " + "très long message ".repeat(12)
        SnackHelper.error(testCase, markup)
        const text = findChild(visibleSnacks()[0], "snackText")
        compare(text.text, markup)
        verify(text.lineCount > 1)
        compare(visibleSnacks()[0].width, testCase.parent.width - 32)
    }
}
