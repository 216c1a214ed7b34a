import QtQuick
import QtQuick.Controls
import Quorvel

ApplicationWindow {
    width: 1100
    height: 720
    visible: true
    title: "Quorvel"
    color: AppTheme.darkTheme.background
    font.family: "Inter"

    Text {
        anchors.centerIn: parent
        text: "Quorvel 🎬"
        font: AppTheme.darkTheme.displayLarge.font
        color: AppTheme.darkTheme.displayLarge.color
    }
}
