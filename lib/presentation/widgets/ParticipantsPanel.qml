import QtQuick
import QtQuick.Controls
import Quorvel

// The strip of a room's participants: a count, then one avatar per participant
// in list order, scrolling sideways when they do not fit.
Rectangle {
    id: panel

    // Maps with id and name (WidgetRules::participantEntries), in list order.
    property var participants: []
    // The host is recognised by this id alone, not by a participant's own flag.
    property string hostId
    // Ids of the participants who have stopped answering: shown greyed.
    property var absentIds: []
    // MemberStatus by participant id: each one's player beside its avatar.
    property var statuses: ({})
    // The room's sync health (SyncHealth); its text is empty while unknown.
    property var health
    // The host's menu on each avatar, for the host; null shows none.
    property HostPowers host: null

    implicitHeight: 52
    color: AppTheme.darkTheme.surface

    Rectangle {
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 1
        color: AppTheme.darkTheme.outline
    }
    Rectangle {
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 1
        color: AppTheme.darkTheme.outline
    }

    Row {
        id: summary
        anchors { left: parent.left; leftMargin: 16; verticalCenter: parent.verticalCenter }
        spacing: 6

        SvgIcon {
            width: 18
            height: 18
            anchors.verticalCenter: parent.verticalCenter
            name: "people"
            color: AppTheme.darkTheme.muted
        }
        Text {
            objectName: "countText"
            anchors.verticalCenter: parent.verticalCenter
            text: WidgetRules.participantCount(panel.participants.length)
            font: AppTheme.darkTheme.bodySmall.font
            color: AppTheme.darkTheme.bodySmall.color
        }
        Text {
            objectName: "syncHealth"
            anchors.verticalCenter: parent.verticalCenter
            visible: text !== ""
            text: panel.health ? panel.health.text : ""
            font.family: AppTheme.darkTheme.bodySmall.font.family
            font.pixelSize: 11
            font.bold: true
            color: panel.health ? panel.health.color : "transparent"

            HoverHandler {
                id: healthHover
            }
            Tip {
                visible: healthHover.hovered
                text: panel.health ? panel.health.tooltip : ""
            }
        }
    }

    HostMenu {
        id: hostMenu
        host: panel.host
    }

    ListView {
        id: avatars
        objectName: "avatars"
        anchors { left: summary.right; leftMargin: 12; right: parent.right; rightMargin: 16 }
        anchors.verticalCenter: parent.verticalCenter
        height: 36
        orientation: ListView.Horizontal
        spacing: 8
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: panel.participants

        delegate: Item {
            id: avatar

            required property var modelData
            readonly property var look: WidgetRules.avatar(modelData.id, modelData.name, panel.hostId,
                                                       panel.absentIds)
            readonly property color tint: look.color
            readonly property string tooltip: MemberStatusRules.tooltip(look.tooltip, status ? status.detail : "")
            readonly property var status: panel.statuses[modelData.id]

            objectName: "avatar"
            width: statusColumn.visible ? 32 + 6 + statusColumn.width : 32
            height: 36
            opacity: look.absent ? 0.4 : 1
            activeFocusOnTab: panel.host !== null && panel.host.isHost
            Keys.onReturnPressed: hostMenu.openFor(modelData.id, avatar)
            Keys.onSpacePressed: hostMenu.openFor(modelData.id, avatar)
            Keys.onMenuPressed: hostMenu.openFor(modelData.id, avatar)

            FocusRing {
                targetRadius: 16
                visible: avatar.activeFocus
            }

            TapHandler {
                onTapped: hostMenu.openFor(avatar.modelData.id, avatar)
            }

            Rectangle {
                id: circle
                anchors.verticalCenter: parent.verticalCenter
                width: 32
                height: 32
                radius: 16
                color: Qt.rgba(avatar.tint.r, avatar.tint.g, avatar.tint.b, 0.2)

                Text {
                    objectName: "initial"
                    anchors.centerIn: parent
                    text: avatar.look.initial
                    textFormat: Text.PlainText
                    font.family: AppTheme.darkTheme.bodyMedium.font.family
                    font.pixelSize: 14
                    font.bold: true
                    color: avatar.tint
                }

                Rectangle {
                    objectName: "hostMark"
                    visible: avatar.look.hostMark
                    anchors { right: parent.right; bottom: parent.bottom }
                    width: 12
                    height: 12
                    radius: 6
                    color: AppPalette.amber
                    border.width: 1.5
                    border.color: AppTheme.darkTheme.surface

                    SvgIcon {
                        anchors.centerIn: parent
                        width: 8
                        height: 8
                        name: "crown_small"
                        color: "white"
                    }
                }
            }

            Column {
                id: statusColumn
                objectName: "memberStatus"
                x: 38
                anchors.verticalCenter: parent.verticalCenter
                visible: avatar.status !== undefined && avatar.status.word !== ""

                Text {
                    objectName: "stateWord"
                    text: avatar.status ? avatar.status.word : ""
                    font.family: AppTheme.darkTheme.bodySmall.font.family
                    font.pixelSize: 11
                    color: AppTheme.darkTheme.muted
                }
                Text {
                    objectName: "offsetText"
                    visible: text !== ""
                    text: avatar.status ? avatar.status.offsetText : ""
                    font.family: AppTheme.darkTheme.bodySmall.font.family
                    font.pixelSize: 11
                    font.bold: true
                    color: avatar.status ? avatar.status.offsetColor : "transparent"
                }
            }

            HoverHandler {
                id: hover
            }

            Tip {
                visible: hover.hovered
                text: avatar.tooltip
            }
        }
    }
}
