import QtQuick
import QtQuick.Controls
import Quorvel

// Under one of the user's own lines that the database does not hold yet:
// "envoi…" while it is on its way; when refused, why, in the error colour,
// with "Réessayer".
Row {
    id: line

    // "pending", "failed", or empty for a line that needs nothing said.
    property string delivery
    property string failure
    // The reason wraps within this.
    property real maxWidth: 280

    signal retry()

    visible: delivery !== ""
    spacing: 8

    Text {
        objectName: "deliveryText"
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, line.maxWidth - retryButton.width - line.spacing)
        wrapMode: Text.Wrap
        text: line.delivery === "failed" ? line.failure : "envoi…"
        textFormat: Text.PlainText
        font.family: AppTheme.darkTheme.bodySmall.font.family
        font.pixelSize: 10
        font.italic: line.delivery === "pending"
        color: line.delivery === "failed" ? AppTheme.darkTheme.error : AppTheme.darkTheme.muted
    }

    AbstractButton {
        id: retryButton
        objectName: "retryButton"
        anchors.verticalCenter: parent.verticalCenter
        visible: line.delivery === "failed"
        width: visible ? implicitWidth : 0
        padding: 2
        onClicked: line.retry()

        contentItem: Text {
            text: "Réessayer"
            font.family: AppTheme.darkTheme.bodySmall.font.family
            font.pixelSize: 11
            font.weight: Font.DemiBold
            font.underline: retryButton.hovered
            color: AppTheme.darkTheme.primary
        }
    }
}
