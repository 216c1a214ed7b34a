import QtQuick
import QtQuick.Layouts
import Quorvel

// The single-line text field of the forms: a floating label, a hint, an icon
// at its start, input formatters applied to each edit, and an error text shown
// under it after the form was checked.
Item {
    id: field

    // The field's text (its controller).
    property alias text: input.text
    // TextInput.Password for a secret.
    property alias echoMode: input.echoMode
    property string label
    property string hint
    property string icon
    // function (text) -> error text; an empty text, null or undefined means valid.
    property var validator: null
    // functions (oldValue, newValue) -> value, applied in order to each edit,
    // where a value is {text, selectionStart, selectionEnd}.
    property var inputFormatters: []
    // The error of the last check, empty when it passed.
    property string errorText

    readonly property bool hasError: errorText !== ""
    readonly property bool focused: input.activeFocus

    signal accepted()

    function forceFocus() {
        input.forceActiveFocus()
    }

    // Runs the validator, shows its error text and returns whether it passed.
    function validate() {
        const error = validator ? validator(input.text) : ""
        errorText = error ? error : ""
        return !hasError
    }

    // The field's value before the edit in progress.
    property var _last: ({ text: "", selectionStart: 0, selectionEnd: 0 })
    Component.onCompleted: _last = _value()

    function _value() {
        // Without a selection the cursor is both ends.
        const selected = input.selectedText !== ""
        return { text: input.text,
                 selectionStart: selected ? input.selectionStart : input.cursorPosition,
                 selectionEnd: selected ? input.selectionEnd : input.cursorPosition }
    }

    function _applyFormatters() {
        let value = _value()
        for (const format of inputFormatters)
            value = format(_last, value)
        if (value.text !== input.text)
            input.text = value.text
        if (value.selectionStart === value.selectionEnd)
            input.cursorPosition = value.selectionStart
        else
            input.select(value.selectionStart, value.selectionEnd)
        _last = _value()
    }

    readonly property int _borderWidth: focused ? 2 : 1
    readonly property color _borderColor: hasError ? AppTheme.darkTheme.error
                                                   : focused ? AppTheme.darkTheme.primary : AppTheme.darkTheme.outline
    readonly property bool _labelFloats: focused || input.text !== ""
    readonly property real _textStart: icon !== "" ? 48 : AppTheme.darkTheme.fieldPaddingH

    // Forms give it their whole width.
    Layout.fillWidth: true
    implicitWidth: 320
    implicitHeight: box.height + (hasError ? errorLine.implicitHeight + 6 : 0)

    Item {
        id: box
        width: parent.width
        height: 24 + 2 * AppTheme.darkTheme.fieldPaddingV

        Rectangle {
            anchors.fill: parent
            radius: AppTheme.darkTheme.fieldRadius
            color: AppTheme.darkTheme.fieldFill
        }

        // The outline, open where the floating label crosses it.
        Canvas {
            id: outline
            objectName: "outline"
            anchors.fill: parent
            readonly property real gapStart: field._labelFloats && field.label !== "" ? labelText.x - 4 : -1
            readonly property real gapEnd: gapStart < 0 ? -1 : labelText.x + labelText.width * labelText.scale + 4
            onGapStartChanged: requestPaint()
            onGapEndChanged: requestPaint()
            onWidthChanged: requestPaint()
            onHeightChanged: requestPaint()
            Connections {
                target: field
                function on_BorderWidthChanged() { outline.requestPaint() }
                function on_BorderColorChanged() { outline.requestPaint() }
            }
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                const lw = field._borderWidth
                const i = lw / 2
                const r = AppTheme.darkTheme.fieldRadius - i
                const w = width - i
                const h = height - i
                const start = gapStart < 0 ? r + i : gapEnd
                ctx.lineWidth = lw
                ctx.strokeStyle = field._borderColor
                ctx.beginPath()
                ctx.moveTo(start, i)
                ctx.arcTo(w, i, w, h, r)
                ctx.arcTo(w, h, i, h, r)
                ctx.arcTo(i, h, i, i, r)
                ctx.arcTo(i, i, w, i, r)
                if (gapStart >= 0)
                    ctx.lineTo(gapStart, i)
                else
                    ctx.closePath()
                ctx.stroke()
            }
        }

        SvgIcon {
            visible: field.icon !== ""
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            width: 24
            height: 24
            name: field.icon
            color: AppTheme.darkTheme.muted
        }

        Text {
            id: labelText
            objectName: "label"
            text: field.label
            transformOrigin: Item.TopLeft
            x: field._labelFloats ? AppTheme.darkTheme.fieldPaddingH : field._textStart
            y: field._labelFloats ? -height * scale / 2 : (parent.height - height) / 2
            scale: field._labelFloats ? 0.75 : 1
            font: AppTheme.darkTheme.fieldLabel.font
            color: field.hasError ? AppTheme.darkTheme.error
                                  : field.focused ? AppTheme.darkTheme.primary : AppTheme.darkTheme.fieldLabel.color
            Behavior on x { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
            Behavior on y { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
            Behavior on scale { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
        }

        // Starts after the caret of a focused empty field, never under it.
        Text {
            objectName: "hint"
            anchors.left: input.left
            anchors.leftMargin: input.activeFocus ? input.cursorRectangle.width + 3 : 0
            anchors.verticalCenter: parent.verticalCenter
            visible: input.text === "" && (field.label === "" || field.focused)
            text: field.hint
            font: AppTheme.darkTheme.fieldHint.font
            color: AppTheme.darkTheme.fieldHint.color
        }

        TextInput {
            id: input
            objectName: "input"
            anchors.left: parent.left
            anchors.leftMargin: field._textStart
            anchors.right: parent.right
            anchors.rightMargin: AppTheme.darkTheme.fieldPaddingH
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            verticalAlignment: TextInput.AlignVCenter
            clip: true
            selectByMouse: true
            activeFocusOnTab: true
            font: AppTheme.darkTheme.bodyLarge.font
            color: AppTheme.darkTheme.bodyLarge.color
            selectionColor: AppTheme.darkTheme.primary
            selectedTextColor: "white"

            // The state before a key's edit is what the formatters compare with.
            Keys.onPressed: (event) => {
                field._last = field._value()
                event.accepted = false
            }
            onCursorPositionChanged: if (text === field._last.text) field._last = field._value()
            onSelectedTextChanged: if (text === field._last.text) field._last = field._value()
            onTextEdited: field._applyFormatters()
            onAccepted: field.accepted()
        }
    }

    Text {
        id: errorLine
        objectName: "errorText"
        visible: field.hasError
        anchors.top: box.bottom
        anchors.topMargin: 6
        anchors.left: parent.left
        anchors.leftMargin: AppTheme.darkTheme.fieldPaddingH
        anchors.right: parent.right
        text: field.errorText
        wrapMode: Text.Wrap
        font.family: AppTheme.darkTheme.bodySmall.font.family
        font.pixelSize: 12
        color: AppTheme.darkTheme.error
    }
}
