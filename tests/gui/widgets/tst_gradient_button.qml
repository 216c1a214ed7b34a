import QtQuick
import QtTest
import Quorvel
import "pixels.js" as Pixels

TestCase {
    id: testCase
    name: "GradientButton"
    when: windowShown
    visible: true
    width: 480
    height: 200

    Component {
        id: buttonComponent
        GradientButton {
            x: 20
            y: 40
            width: 400
            label: "Créer la salle"
            icon: "star"
        }
    }

    SignalSpy {
        id: taps
        signalName: "pressed"
    }

    function makeButton(properties) {
        const button = createTemporaryObject(buttonComponent, testCase, properties)
        taps.clear()
        taps.target = button
        return button
    }

    function test_tapRunsTheAction() {
        const button = makeButton({})
        compare(button.height, 52)
        mouseClick(button)
        compare(taps.count, 1)
    }

    function test_pressShrinksAndReleaseRestores_data() {
        return [{ tag: "idle", loading: false, taps: 1 }, { tag: "loading", loading: true, taps: 0 }]
    }

    // The press effect plays in both states; only a button that is not loading acts.
    function test_pressShrinksAndReleaseRestores(data) {
        const button = makeButton({ isLoading: data.loading })
        mousePress(button)
        tryCompare(button, "_ctrl", 1)
        fuzzyCompare(button.scale, 0.97, 1e-6)
        mouseRelease(button)
        tryCompare(button, "_ctrl", 0)
        compare(button.scale, 1)
        compare(taps.count, data.taps)
    }

    function test_cancelledPressRestoresWithoutActing() {
        const button = makeButton({})
        mousePress(button)
        tryCompare(button, "_ctrl", 1)
        mouseMove(button, button.width / 2, -80)
        mouseRelease(button, button.width / 2, -80)
        tryCompare(button, "_ctrl", 0)
        compare(taps.count, 0)
    }

    // One fades out, then the other in: the spinner never sits over the label.
    function test_loadingSwapsTheLabelForTheSpinner() {
        const button = makeButton({})
        const spinner = findChild(button, "spinner")
        const content = findChild(button, "content")
        let overlaps = 0
        const check = () => { if (spinner.opacity > 0 && content.opacity > 0) ++overlaps }
        spinner.opacityChanged.connect(check)
        content.opacityChanged.connect(check)
        compare(spinner.visible, false)
        button.isLoading = true
        tryCompare(spinner, "opacity", 1)
        compare(content.visible, false)
        button.isLoading = false
        tryCompare(content, "opacity", 1)
        compare(spinner.visible, false)
        compare(overlaps, 0)
    }

    function test_keysTapTheFocusedButton_data() {
        return [{ tag: "Return", key: Qt.Key_Return }, { tag: "Enter", key: Qt.Key_Enter },
                { tag: "Space", key: Qt.Key_Space }]
    }

    function test_keysTapTheFocusedButton(data) {
        const button = makeButton({})
        const ring = findChild(button, "focusRing")
        compare(ring.visible, false)
        button.forceActiveFocus()
        compare(ring.visible, true)
        keyClick(data.key)
        compare(taps.count, 1)
        button.isLoading = true
        keyClick(data.key)
        compare(taps.count, 1)
    }

    function test_gradientRunsFromTheBaseColourTowardWhite_data() {
        return [
            { tag: "default violet", color: undefined, from: "#6c63ff", to: "#867fff" },
            { tag: "teal", color: "#00d4aa", from: "#00d4aa", to: "#2ddbb9" },
        ]
    }

    function test_gradientRunsFromTheBaseColourTowardWhite(data) {
        const button = makeButton(data.color === undefined ? {} : { color: data.color })
        const image = grabImage(button)
        const y = button.height / 2
        verify(Pixels.near(image.pixel(1, y), data.from), String(image.pixel(1, y)))
        verify(Pixels.near(image.pixel(button.width - 2, y), data.to), String(image.pixel(button.width - 2, y)))
    }
}
