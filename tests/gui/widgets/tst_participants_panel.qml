import QtQuick
import QtTest
import Quorvel

TestCase {
    id: testCase
    name: "ParticipantsPanel"
    when: windowShown
    visible: true
    width: 640
    height: 200

    Component {
        id: panelComponent
        ParticipantsPanel { width: 640 }
    }

    function participant(id, name, isHost) {
        return { id: id, name: name, isHost: isHost, isReady: false }
    }

    function makePanel(participants, hostId) {
        const panel = createTemporaryObject(panelComponent, testCase, { participants: participants, hostId: hostId })
        verify(panel)
        return panel
    }

    function avatarAt(panel, index) {
        const list = findChild(panel, "avatars")
        tryVerify(() => list.itemAtIndex(index) !== null)
        return list.itemAtIndex(index)
    }

    function test_countAndAvatars_data() {
        return [
            { tag: "none", participants: [], text: "0 participant" },
            { tag: "one", participants: [participant("u1", "Ana", true)], text: "1 participant" },
            { tag: "two", participants: [participant("u1", "Ana", true), participant("u2", "Bo", false)],
              text: "2 participants" },
        ]
    }

    function test_countAndAvatars(data) {
        const panel = makePanel(data.participants, "u1")
        compare(findChild(panel, "countText").text, data.text)
        compare(findChild(panel, "avatars").count, data.participants.length)
        compare(panel.height, 52)
        for (let i = 0; i < data.participants.length; ++i)
            compare(findChild(avatarAt(panel, i), "initial").text, data.participants[i].name[0].toUpperCase())
    }

    function test_emptyNameShowsQuestionMark() {
        const panel = makePanel([participant("u1", "", false)], "u9")
        compare(findChild(avatarAt(panel, 0), "initial").text, "?")
    }

    // The mark and the tooltip follow hostId, whatever the participant's own flag says.
    function test_hostMarkFollowsHostId() {
        const panel = makePanel([participant("u1", "Ana", true), participant("u2", "Zoé", false)], "u2")
        const first = avatarAt(panel, 0)
        const second = avatarAt(panel, 1)
        compare(findChild(first, "hostMark").visible, false)
        compare(first.tooltip, "Ana")
        compare(findChild(second, "hostMark").visible, true)
        compare(second.tooltip, "Zoé (hôte)")

        panel.hostId = "u1"
        compare(findChild(first, "hostMark").visible, true)
        compare(findChild(second, "hostMark").visible, false)
        compare(second.tooltip, "Zoé")
    }

    // Those who have stopped answering are greyed and say so; they come back as they return.
    function test_absentParticipantsAreGreyed() {
        const panel = makePanel([participant("u1", "Ana", true), participant("u2", "Zoé", false)], "u1")
        panel.absentIds = ["u1"]
        const first = avatarAt(panel, 0)
        const second = avatarAt(panel, 1)
        verify(first.opacity < 0.5)
        compare(first.tooltip, "Ana (hôte) — ne répond plus")
        compare(second.opacity, 1)
        compare(second.tooltip, "Zoé")

        panel.absentIds = []
        compare(first.opacity, 1)
        compare(first.tooltip, "Ana (hôte)")
    }

    function test_hoverShowsTheNameAsPlainText() {
        const markup = "<b>Ana</b><img src=\"http://127.0.0.1:1/x\">"
        const panel = makePanel([participant("u1", markup, false)], "u1")
        const avatar = avatarAt(panel, 0)
        const tooltip = findChild(avatar, "tooltip")
        compare(tooltip.visible, false)
        mouseMove(avatar, avatar.width / 2, avatar.height / 2)
        tryCompare(tooltip, "visible", true)
        compare(tooltip.contentItem.text, markup + " (hôte)")
        // Shown as typed: the markup's characters take room instead of vanishing.
        verify(tooltip.contentItem.contentWidth > 3 * plainReference.contentWidth)
        compare(findChild(avatar, "initial").text, "<")
        mouseMove(testCase, testCase.width - 1, testCase.height - 1)
        tryCompare(tooltip, "visible", false)
    }

    Text {
        id: plainReference
        text: "Ana (hôte)"
        font.family: "Inter"
        font.pixelSize: 12
        visible: false
    }
}
