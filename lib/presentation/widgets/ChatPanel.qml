import QtQuick
import QtQuick.Controls
import Quorvel

// The room's chat column: a header, the live list of the room's messages and a
// one-line input with a send button. What each message shows, and the send
// rules, come from ChatPanelModel.
Item {
    id: panel

    // The application's ProviderContainer.
    property QtObject container
    property string roomId
    // Empty without a session: then no message is drawn as the user's own.
    property string userId

    readonly property ChatPanelModel chat: chatModel

    implicitWidth: 320
    implicitHeight: 480

    ChatPanelModel {
        id: chatModel
        container: panel.container
        roomId: panel.roomId
        userId: panel.userId

        // Every shown delivery and every change of the sending flag returns
        // the list to the newest message.
        onMessagesDelivered: panel._scrollToBottom()
        onSendingChanged: panel._scrollToBottom()
    }

    function _scrollToBottom() {
        // After the current frame, once the new rows are laid out.
        Qt.callLater(() => {
            if (!messages.visible)
                return
            messages.forceLayout()
            const end = Math.max(messages.originY - messages.topMargin,
                                 messages.originY + messages.contentHeight + messages.bottomMargin - messages.height)
            scroller.stop()
            scroller.to = end
            scroller.start()
        })
    }

    Row {
        id: header
        objectName: "chatHeader"
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 48
        leftPadding: 16
        spacing: 8

        SvgIcon {
            anchors.verticalCenter: parent.verticalCenter
            width: 20
            height: 20
            name: "chat_bubble_outline"
            color: AppTheme.darkTheme.primary
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "Chat"
            font: AppTheme.darkTheme.titleMedium.font
            color: AppTheme.darkTheme.titleMedium.color
        }
    }

    Item {
        id: messageArea
        anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: inputRow.top }

        ProgressSpinner {
            objectName: "chatSpinner"
            anchors.centerIn: parent
            visible: chatModel.loading
            color: AppTheme.darkTheme.primary
        }

        Column {
            objectName: "emptyState"
            anchors.centerIn: parent
            visible: !chatModel.loading && chatModel.count === 0
            spacing: 8

            SvgIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 48
                height: 48
                name: "chat_bubble_outline"
                color: AppTheme.darkTheme.muted
                opacity: 0.5
            }
            Text {
                objectName: "emptyText"
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Aucun message…"
                font: AppTheme.darkTheme.bodyMedium.font
                color: AppTheme.darkTheme.muted
            }
        }

        ListView {
            id: messages
            objectName: "messages"
            anchors.fill: parent
            leftMargin: 12
            rightMargin: 12
            visible: !chatModel.loading && chatModel.count > 0
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: chatModel

            NumberAnimation {
                id: scroller
                target: messages
                property: "contentY"
                duration: 200
                // Ease-out: cubic (0, 0, 0.58, 1).
                easing.type: Easing.BezierSpline
                easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
                // Heights estimated for rows not yet built are settled at the end.
                onFinished: messages.positionViewAtEnd()
            }

            delegate: Item {
                id: entry

                required property string content
                required property string senderName
                required property bool isSystem
                required property bool isOwn
                required property bool startsGroup
                required property bool showName
                required property color nameColor
                required property color bubbleColor
                required property color textColor
                required property string time

                readonly property real topSpace: isSystem ? 8 : (startsGroup ? 12 : 2)
                readonly property real bottomSpace: isSystem ? 8 : 2

                objectName: isSystem ? "notice" : "message"
                width: ListView.view.width - ListView.view.leftMargin - ListView.view.rightMargin
                height: topSpace + (isSystem ? notice.height : message.height) + bottomSpace

                Rectangle {
                    id: notice
                    visible: entry.isSystem
                    y: entry.topSpace
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: Math.min(noticeText.implicitWidth + 24, entry.width)
                    height: noticeText.height + 8
                    radius: height / 2
                    color: AppTheme.darkTheme.fieldFill

                    Text {
                        id: noticeText
                        objectName: "noticeText"
                        anchors.centerIn: parent
                        width: parent.width - 24
                        horizontalAlignment: Text.AlignHCenter
                        text: entry.isSystem ? entry.content : ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.family: AppTheme.darkTheme.bodySmall.font.family
                        font.pixelSize: 11
                        font.italic: true
                        color: AppTheme.darkTheme.muted
                    }
                }

                Column {
                    id: message
                    visible: !entry.isSystem
                    y: entry.topSpace
                    // Own messages at the right edge, others at the left, 40 from the far side.
                    x: entry.isOwn ? entry.width - width : 0
                    width: Math.max(nameText.visible ? nameText.implicitWidth : 0, bubble.width, timeText.implicitWidth)
                    spacing: 2

                    readonly property real maxWidth: entry.width - 40

                    Text {
                        id: nameText
                        objectName: "senderName"
                        visible: entry.showName
                        leftPadding: 4
                        width: Math.min(implicitWidth, message.maxWidth)
                        elide: Text.ElideRight
                        text: entry.senderName
                        textFormat: Text.PlainText
                        font.family: AppTheme.darkTheme.bodySmall.font.family
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                        color: entry.nameColor
                    }

                    Item {
                        id: bubble
                        objectName: "bubble"
                        anchors.right: entry.isOwn ? parent.right : undefined
                        width: bubbleText.width + 28
                        height: bubbleText.height + 20

                        readonly property color fill: entry.bubbleColor

                        Rectangle {
                            anchors.fill: parent
                            radius: 14
                            color: bubble.fill
                        }
                        // The bottom corner on the sender's side is rounded 4, not 14.
                        Rectangle {
                            anchors.bottom: parent.bottom
                            x: entry.isOwn ? parent.width - width : 0
                            width: 14
                            height: 14
                            radius: 4
                            color: bubble.fill
                        }

                        Text {
                            id: bubbleText
                            objectName: "content"
                            x: 14
                            y: 10
                            width: Math.min(implicitWidth, message.maxWidth - 28)
                            text: entry.isSystem ? "" : entry.content
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.family: AppTheme.darkTheme.bodyMedium.font.family
                            font.pixelSize: 14
                            color: entry.textColor
                        }
                    }

                    Text {
                        id: timeText
                        objectName: "time"
                        anchors.right: entry.isOwn ? parent.right : undefined
                        leftPadding: 4
                        rightPadding: 4
                        text: entry.time
                        font.family: AppTheme.darkTheme.bodySmall.font.family
                        font.pixelSize: 10
                        color: AppTheme.darkTheme.muted
                    }
                }
            }
        }
    }

    Row {
        id: inputRow
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        padding: 12
        spacing: 8

        Rectangle {
            id: field
            objectName: "inputField"
            width: inputRow.width - 2 * inputRow.padding - inputRow.spacing - sendButton.width
            height: 48
            radius: height / 2
            color: AppTheme.darkTheme.fieldFill
            border.width: input.activeFocus ? 2 : 1
            border.color: input.activeFocus ? AppTheme.darkTheme.primary : AppTheme.darkTheme.outline

            // Starts after the caret of a focused empty field, never under it.
            Text {
                objectName: "hint"
                anchors.fill: input
                anchors.leftMargin: input.activeFocus ? input.cursorRectangle.width + 3 : 0
                verticalAlignment: Text.AlignVCenter
                visible: input.text === ""
                text: "Message…"
                font: AppTheme.darkTheme.fieldHint.font
                color: AppTheme.darkTheme.fieldHint.color
            }

            TextInput {
                id: input
                objectName: "input"
                anchors { fill: parent; leftMargin: 20; rightMargin: 20 }
                verticalAlignment: TextInput.AlignVCenter
                clip: true
                selectByMouse: true
                font: AppTheme.darkTheme.bodyLarge.font
                color: AppTheme.darkTheme.bodyLarge.color
                selectionColor: AppTheme.darkTheme.primary
                selectedTextColor: "white"
                EnterKey.type: Qt.EnterKeySend
                text: chatModel.inputText
                onTextChanged: chatModel.inputText = text
                onAccepted: chatModel.send()
            }
        }

        AbstractButton {
            id: sendButton
            objectName: "sendButton"
            anchors.verticalCenter: field.verticalCenter
            width: 48
            height: 48
            onClicked: chatModel.send()

            background: Rectangle {
                radius: width / 2
                color: sendButton.down ? Qt.darker(AppTheme.darkTheme.primary, 1.15) : AppTheme.darkTheme.primary
            }
            contentItem: Item {
                SvgIcon {
                    anchors.centerIn: parent
                    width: 20
                    height: 20
                    name: "send"
                    color: "white"
                }
            }
        }
    }
}
