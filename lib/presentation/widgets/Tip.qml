import QtQuick
import QtQuick.Controls
import Quorvel

// The application's one tooltip: a dark floating label, shown after a short
// hover.
ToolTip {
    id: tip

    objectName: "tooltip"
    delay: 300
    padding: 0
    topPadding: 4
    bottomPadding: 4
    leftPadding: 8
    rightPadding: 8
    contentItem: Text {
        text: tip.text
        textFormat: Text.PlainText
        font.family: AppTheme.darkTheme.bodySmall.font.family
        font.pixelSize: 12
        color: AppTheme.darkTheme.onSurface
    }
    background: Rectangle {
        radius: 6
        color: AppTheme.darkTheme.fieldFill
        border.width: 1
        border.color: AppTheme.darkTheme.outline
    }
}
