import QtQuick
import QtQuick.Controls
import Quorvel

// The host's menu on a participant's avatar: the entries the room's
// HostPowers gives for that participant, each run on it when chosen. Opened
// by a click or from the keyboard; the arrows and Enter go through it.
Menu {
    id: menu

    property HostPowers host: null
    property string participantId
    property var entries: []

    objectName: "hostMenu"

    // Opens under `item` for the participant; nothing to open for a guest.
    function openFor(id, item) {
        participantId = id
        entries = host ? host.menuFor(id) : []
        if (entries.length > 0)
            popup(item, 0, item.height)
    }

    Instantiator {
        model: menu.entries
        delegate: MenuItem {
            required property var modelData
            objectName: "hostMenuItem"
            text: modelData.label
            onTriggered: menu.host.trigger(menu.participantId, modelData.action)
        }
        onObjectAdded: (index, object) => menu.insertItem(index, object)
        onObjectRemoved: (index, object) => menu.removeItem(object)
    }
}
