import QtQuick
import QtTest
import Quorvel
import "pixels.js" as Pixels

TestCase {
    id: testCase
    name: "SWTextField"
    when: windowShown
    visible: true
    width: 480
    height: 300

    Component {
        id: fieldComponent
        SWTextField {
            x: 20
            y: 40
            width: 400
            label: "Code de la salle"
            hint: "Ex: AB3X7K"
            icon: "star"
        }
    }

    Item {
        id: elsewhere
        focus: true
    }

    function required(text) {
        return text.trim() === "" ? "Code requis" : ""
    }

    function upperCase(oldValue, newValue) {
        return { text: newValue.text.toUpperCase(), selectionStart: newValue.selectionStart,
                 selectionEnd: newValue.selectionEnd }
    }

    property var seenByLimit: []

    // Refuses growth past six characters when nothing is selected. It records
    // what it is given, which shows the formatter before it already ran.
    function sixAtMost(oldValue, newValue) {
        seenByLimit.push(newValue.text)
        if (newValue.text.length > 6 && oldValue.selectionStart === oldValue.selectionEnd)
            return oldValue
        return newValue
    }

    function test_formattersApplyInOrderToEachEdit() {
        const field = createTemporaryObject(fieldComponent, testCase, { inputFormatters: [upperCase, sixAtMost] })
        mouseClick(field)
        verify(field.focused)
        seenByLimit = []
        for (const key of "ab3x7kz")
            keyClick(key)
        compare(field.text, "AB3X7K")
        compare(seenByLimit, ["A", "AB", "AB3", "AB3X", "AB3X7", "AB3X7K", "AB3X7KZ"])
        // Replacing a selection is not growth: the limit lets it through.
        findChild(field, "input").select(0, 6)
        keyClick("q")
        compare(field.text, "Q")
        // Text set by the screen itself is not an edit.
        field.text = "abc"
        compare(field.text, "abc")
    }

    function test_validatorRunsOnlyWhenChecked() {
        const field = createTemporaryObject(fieldComponent, testCase, { validator: required })
        const error = findChild(field, "errorText")
        compare(error.visible, false)
        mouseClick(field)
        keyClick(Qt.Key_Space)
        compare(error.visible, false)
        verify(!field.validate())
        compare(error.visible, true)
        compare(error.text, "Code requis")
        verify(field.height > 52)
        // The error stays while typing, until the next check.
        keyClick("a")
        compare(error.visible, true)
        verify(field.validate())
        compare(error.visible, false)
    }

    function test_borderFollowsFocusAndError_data() {
        return [
            { tag: "rest", focused: false, error: "", width: 1, color: "#2a2a3a" },
            { tag: "focused", focused: true, error: "", width: 2, color: "#6c63ff" },
            { tag: "error", focused: false, error: "Code requis", width: 1, color: "#ff4757" },
            { tag: "error focused", focused: true, error: "Code requis", width: 2, color: "#ff4757" },
        ]
    }

    function test_borderFollowsFocusAndError(data) {
        const field = createTemporaryObject(fieldComponent, testCase, { validator: () => data.error })
        field.validate()
        if (data.focused)
            mouseClick(field)
        else
            elsewhere.forceActiveFocus()
        compare(field.focused, data.focused)
        compare(field._borderWidth, data.width)
        verify(Qt.colorEqual(field._borderColor, data.color))
        // The drawn outline, at the middle of the left edge, once the canvas has painted.
        tryVerify(() => Pixels.near(grabImage(field).pixel(0, 26), data.color), 2000,
                  "outline pixel " + grabImage(field).pixel(0, 26))
    }

    function test_hintShowsOnlyWhileFocusedAndEmpty() {
        const field = createTemporaryObject(fieldComponent, testCase)
        const hint = findChild(field, "hint")
        compare(hint.visible, false)
        mouseClick(field)
        compare(hint.visible, true)
        // It starts after the caret, not under it.
        const input = findChild(field, "input")
        const caret = input.mapToItem(field, input.cursorRectangle)
        verify(hint.mapToItem(field, 0, 0).x >= caret.x + caret.width)
        keyClick("a")
        compare(hint.visible, false)
    }
}
