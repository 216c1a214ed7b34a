import QtQuick
import QtQuick.Controls
import Quorvel

// The room's chat column: a header, the live list of the room's messages and an
// input of up to a few lines with a send button. What each message shows, the
// length limit and the links come from ChatPanelModel and its rules.
Item {
    id: panel

    // The application's ProviderContainer.
    property QtObject container
    property string roomId
    // Empty without a session: then no message is drawn as the user's own.
    property string userId
    // The text the input starts with; draftEdited tells each change, so that
    // a draft can outlive the panel.
    property string draft
    // The list stays on the newest message until the reader scrolls up.
    property bool followNewest: true
    // Messages came while the reader was scrolled up.
    property bool newBelow: false

    signal draftEdited(string text)
    // An invite link was clicked; whoever shows the panel asks before leaving.
    signal inviteRequested(string invite)
    // The room's ChatOutbox, which sends and shows lines on their way.
    property QtObject outbox

    readonly property ChatPanelModel chat: chatModel

    implicitWidth: 320
    implicitHeight: 480

    ChatPanelModel {
        id: chatModel
        container: panel.container
        roomId: panel.roomId
        userId: panel.userId
        outbox: panel.outbox

        Component.onCompleted: inputText = panel.draft
        onInputTextChanged: panel.draftEdited(inputText)
        onInputCut: (cursor) => input.cursorPosition = cursor
        onInviteLinkActivated: (invite) => panel.inviteRequested(invite)
        // A delivery follows the newest message unless the reader is up the
        // list; one's own send always goes back to it.
        onMessagesDelivered: {
            if (panel.followNewest)
                panel._scrollToBottom()
            else
                panel.newBelow = true
        }
        onSendingChanged: panel.showNewest()
    }

    function showNewest() {
        followNewest = true
        newBelow = false
        _scrollToBottom()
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

    function _enter(event) {
        if (event.modifiers & Qt.ShiftModifier) {
            // A plain line break, not the editor's line separator.
            if (input.selectedText !== "")
                input.remove(input.selectionStart, input.selectionEnd)
            input.insert(input.cursorPosition, "\n")
        } else {
            chatModel.send()
        }
        event.accepted = true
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

            // Only the reader's own scrolling decides whether it follows.
            onMovementEnded: {
                panel.followNewest = atYEnd
                if (atYEnd)
                    panel.newBelow = false
            }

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
                required property bool hasLinks
                required property int index
                required property string delivery
                required property string failure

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
                    width: Math.max(nameText.visible ? nameText.implicitWidth : 0, bubble.width, timeText.implicitWidth,
                                    deliveryLine.visible ? deliveryLine.implicitWidth : 0)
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
                        // Dimmed while on its way, as one picture: its two
                        // overlapping shapes must not show through each other.
                        opacity: entry.delivery === "pending" ? 0.5 : 1
                        layer.enabled: opacity < 1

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

                        // Selectable and copyable, still plain text: line breaks
                        // are kept, markup is shown as written.
                        TextEdit {
                            id: bubbleText
                            objectName: "content"
                            x: 14
                            y: 10
                            width: Math.min(implicitWidth, message.maxWidth - 28)
                            text: entry.isSystem ? "" : entry.content
                            textFormat: TextEdit.PlainText
                            wrapMode: TextEdit.Wrap
                            readOnly: true
                            selectByMouse: true
                            selectByKeyboard: true
                            persistentSelection: false
                            font.family: AppTheme.darkTheme.bodyMedium.font.family
                            font.pixelSize: 14
                            color: entry.textColor
                            selectionColor: AppTheme.darkTheme.primary
                            selectedTextColor: "white"

                            function linkAt(point) {
                                return chatModel.linkAt(entry.content, bubbleText.positionAt(point.x, point.y))
                            }

                            ChatLinkStyler {
                                document: entry.hasLinks ? bubbleText.textDocument : null
                                color: entry.isOwn ? "white" : AppPalette.lightViolet
                            }
                            HoverHandler {
                                id: linkHover
                                enabled: entry.hasLinks
                                cursorShape: bubbleText.linkAt(point.position).toString() !== ""
                                             ? Qt.PointingHandCursor : Qt.IBeamCursor
                            }
                            TapHandler {
                                enabled: entry.hasLinks
                                onTapped: (eventPoint) => {
                                    const url = bubbleText.linkAt(eventPoint.position)
                                    if (url.toString() !== "")
                                        chatModel.openLink(url)
                                }
                            }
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

                    ChatDeliveryLine {
                        id: deliveryLine
                        anchors.right: entry.isOwn ? parent.right : undefined
                        maxWidth: message.maxWidth
                        delivery: entry.delivery
                        failure: entry.failure
                        onRetry: chatModel.retry(entry.index)
                    }
                }
            }
        }
    }

    AbstractButton {
        id: newMessages
        objectName: "newMessagesButton"
        anchors { horizontalCenter: parent.horizontalCenter; bottom: messageArea.bottom; bottomMargin: 8 }
        visible: panel.newBelow && !panel.followNewest
        width: implicitContentWidth + 24
        height: 32
        onClicked: panel.showNewest()

        background: Rectangle {
            radius: height / 2
            color: newMessages.down ? Qt.darker(AppTheme.darkTheme.primary, 1.15) : AppTheme.darkTheme.primary
        }
        contentItem: Text {
            objectName: "newMessagesText"
            text: "Nouveaux messages ↓"
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            font: AppTheme.darkTheme.bodySmall.font
            color: "white"
        }
    }

    // Near the limit, how much is used; after a cut, why.
    Text {
        id: lengthLine
        objectName: "lengthLine"
        anchors { right: parent.right; rightMargin: 24; bottom: inputRow.top; bottomMargin: -8 }
        visible: text !== ""
        text: chatModel.lengthWarning !== "" ? chatModel.lengthWarning : chatModel.lengthCounter
        font: AppTheme.darkTheme.bodySmall.font
        color: chatModel.lengthWarning !== "" ? AppTheme.darkTheme.error : AppTheme.darkTheme.muted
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
            // Grows with the lines typed, up to four; scrolls beyond.
            height: Math.max(48, Math.min(input.contentHeight, 4 * input.lineHeight) + 26)
            radius: 24
            color: AppTheme.darkTheme.fieldFill
            border.width: input.activeFocus ? 2 : 1
            border.color: input.activeFocus ? AppTheme.darkTheme.primary : AppTheme.darkTheme.outline

            // Starts after the caret of a focused empty field, never under it.
            Text {
                objectName: "hint"
                anchors.fill: inputScroll
                anchors.leftMargin: input.activeFocus ? input.cursorRectangle.width + 3 : 0
                verticalAlignment: Text.AlignVCenter
                visible: input.text === ""
                text: "Message…"
                font: AppTheme.darkTheme.fieldHint.font
                color: AppTheme.darkTheme.fieldHint.color
            }

            Flickable {
                id: inputScroll
                anchors { fill: parent; leftMargin: 20; rightMargin: 20; topMargin: 13; bottomMargin: 13 }
                contentWidth: width
                contentHeight: input.contentHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                interactive: contentHeight > height

                // Enter sends; Shift+Enter starts a new line.
                TextEdit {
                    id: input
                    objectName: "input"
                    width: inputScroll.width
                    height: Math.max(contentHeight, inputScroll.height)
                    verticalAlignment: lineCount > 1 ? TextEdit.AlignTop : TextEdit.AlignVCenter
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    selectByMouse: true
                    font: AppTheme.darkTheme.bodyLarge.font
                    color: AppTheme.darkTheme.bodyLarge.color
                    selectionColor: AppTheme.darkTheme.primary
                    selectedTextColor: "white"
                    EnterKey.type: Qt.EnterKeySend
                    text: chatModel.inputText
                    onTextChanged: chatModel.inputText = text

                    readonly property real lineHeight: font.pixelSize * 1.4

                    Keys.onReturnPressed: (event) => panel._enter(event)
                    Keys.onEnterPressed: (event) => panel._enter(event)
                    // Tab goes on through the window's controls instead of
                    // typing a tab, which a chat line has no use for.
                    activeFocusOnTab: true
                    Keys.onTabPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                    Keys.onBacktabPressed: nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                    // The caret stays in view as the text scrolls.
                    onCursorRectangleChanged: {
                        const r = cursorRectangle
                        if (r.y < inputScroll.contentY)
                            inputScroll.contentY = r.y
                        else if (r.y + r.height > inputScroll.contentY + inputScroll.height)
                            inputScroll.contentY = r.y + r.height - inputScroll.height
                    }
                }
            }
        }

        AbstractButton {
            id: sendButton
            objectName: "sendButton"
            anchors.verticalCenter: field.verticalCenter
            width: 48
            height: 48
            // The keyboard only, as the other icon buttons: a click leaves it where it was.
            focusPolicy: Qt.TabFocus
            onClicked: chatModel.send()

            background: Rectangle {
                radius: width / 2
                color: sendButton.down ? Qt.darker(AppTheme.darkTheme.primary, 1.15) : AppTheme.darkTheme.primary

                FocusRing {
                    targetRadius: parent.radius
                    visible: sendButton.activeFocus
                }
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
