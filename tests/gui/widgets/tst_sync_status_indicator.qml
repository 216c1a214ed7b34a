import QtQuick
import QtTest
import Quorvel

TestCase {
    id: testCase
    name: "SyncStatusIndicator"
    when: windowShown
    visible: true
    width: 300
    height: 100

    Component {
        id: indicatorComponent
        SyncStatusIndicator {}
    }

    function test_badge_data() {
        return [
            { tag: "host wins", host: true, syncing: true, drift: 5000, text: "HÔTE", color: "#ffbe5e" },
            { tag: "syncing", host: false, syncing: true, drift: 5000, text: "SYNC…", color: "#00d4aa" },
            { tag: "1000", host: false, syncing: false, drift: 1000, text: "SYNCED", color: "#2ed573" },
            { tag: "-1000", host: false, syncing: false, drift: -1000, text: "SYNCED", color: "#2ed573" },
            { tag: "1001", host: false, syncing: false, drift: 1001, text: "1.0s", color: "#ff4757" },
            { tag: "-2300", host: false, syncing: false, drift: -2300, text: "2.3s", color: "#ff4757" },
        ]
    }

    function test_badge(data) {
        const indicator = createTemporaryObject(indicatorComponent, testCase,
                                                { isHost: data.host, isSyncing: data.syncing, driftMs: data.drift })
        const text = findChild(indicator, "badgeText")
        compare(text.text, data.text)
        verify(Qt.colorEqual(text.color, data.color))
        // Fill at 15 %, border at 40 % of the same colour.
        fuzzyCompare(indicator.color.a, 0.15, 0.01)
        fuzzyCompare(indicator.border.color.a, 0.4, 0.01)
        verify(Qt.colorEqual(Qt.rgba(indicator.border.color.r, indicator.border.color.g, indicator.border.color.b, 1),
                             data.color))
    }

    function test_followsItsArguments() {
        const indicator = createTemporaryObject(indicatorComponent, testCase, { isHost: true })
        const text = findChild(indicator, "badgeText")
        compare(text.text, "HÔTE")
        indicator.isHost = false
        compare(text.text, "SYNCED")
        indicator.driftMs = -1500
        compare(text.text, "1.5s")
    }
}
