import QtQuick
import Quorvel

// The one badge telling the local user's sync state: offline, host, syncing, drift or in step.
Rectangle {
    id: indicator

    property int driftMs: 0
    property bool isSyncing: false
    property bool isHost: false
    property bool offline: false

    readonly property var badge: WidgetRules.syncBadge(driftMs, isSyncing, isHost, offline)
    readonly property color tint: badge.color

    implicitWidth: content.implicitWidth + 16
    implicitHeight: content.implicitHeight + 8
    radius: 20
    color: Qt.rgba(tint.r, tint.g, tint.b, 0.15)
    border.width: 1
    border.color: Qt.rgba(tint.r, tint.g, tint.b, 0.4)

    // On whole pixels: the 12-pixel mark is drawn for that grid and would
    // blur between two.
    Row {
        id: content
        x: Math.round((parent.width - width) / 2)
        y: Math.round((parent.height - height) / 2)
        spacing: 4

        SvgIcon {
            y: Math.round((parent.height - height) / 2)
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
