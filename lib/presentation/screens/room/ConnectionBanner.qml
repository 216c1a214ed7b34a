import QtQuick
import Quorvel

// A thin band over the top of the picture while the database does not
// answer, and for a moment once it answers again.
Rectangle {
    id: banner

    required property ConnectionStatus status

    objectName: "connectionBanner"
    visible: status.bannerText !== ""
    height: 24
    z: 10
    color: Qt.rgba(status.bannerColor.r, status.bannerColor.g, status.bannerColor.b, 0.85)

    Text {
        objectName: "connectionBannerText"
        anchors.centerIn: parent
        text: banner.status.bannerText
        font.family: AppTheme.darkTheme.bodySmall.font.family
        font.pixelSize: 12
        font.bold: true
        color: AppTheme.darkTheme.onSurface
    }
}
