import QtQuick
import Quorvel

// The one badge telling the local user's sync state: host, syncing, drift or in step.
Rectangle {
    id: indicator

    property int driftMs: 0
    property bool isSyncing: false
    property bool isHost: false

    readonly property var badge: WidgetRules.syncBadge(driftMs, isSyncing, isHost)
    readonly property color tint: badge.color

    implicitWidth: content.implicitWidth + 16
    implicitHeight: content.implicitHeight + 8
    radius: 20
    color: Qt.rgba(tint.r, tint.g, tint.b, 0.15)
    border.width: 1
    border.color: Qt.rgba(tint.r, tint.g, tint.b, 0.4)

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 4

        SvgIcon {
            anchors.verticalCenter: parent.verticalCenter
            width: 12
            height: 12
            name: indicator.badge.icon
            color: indicator.tint
        }
        Text {
            objectName: "badgeText"
            anchors.verticalCenter: parent.verticalCenter
            text: indicator.badge.text
            font.family: AppTheme.darkTheme.bodySmall.font.family
            font.pixelSize: 11
            font.bold: true
            font.letterSpacing: 0.5
            color: indicator.tint
        }
    }
}
