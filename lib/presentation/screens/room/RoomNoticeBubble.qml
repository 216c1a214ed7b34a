import QtQuick
import Quorvel

// The notice over the top of the video: who played, paused, seeked or took
// over. Shown while the notices have a text, faded in and out.
Rectangle {
    id: bubble

    required property RoomNotices notices
    // The last text, kept while the bubble fades out; a bubble made while a
    // notice is up starts with it.
    property string shownText: notices.text

    objectName: "roomNotice"
    anchors { horizontalCenter: parent.horizontalCenter; top: parent.top; topMargin: 16 }
    width: Math.min(label.implicitWidth + 32, parent.width - 32)
    height: label.implicitHeight + 16
    radius: height / 2
    // Readable over a black picture as over a bright one.
    color: Qt.rgba(0.08, 0.08, 0.12, 0.85)
    border.width: 1
    border.color: AppTheme.darkTheme.outline
    opacity: notices.text !== "" ? 1 : 0
    visible: opacity > 0

    Behavior on opacity { NumberAnimation { duration: 200 } }

    Connections {
        target: bubble.notices
        function onTextChanged() {
            if (bubble.notices.text !== "")
                bubble.shownText = bubble.notices.text
        }
    }

    Text {
        id: label
        objectName: "roomNoticeText"
        anchors.centerIn: parent
        width: parent.width - 32
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        text: bubble.shownText
        textFormat: Text.PlainText
        font: AppTheme.darkTheme.bodyMedium.font
        color: "white"
    }
}
