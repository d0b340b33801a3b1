import QtQuick
import Ktv

// The one focused-and-resting look of every tile, key and button: bound to its node's
// "focused", it draws a 4 px amber frame 4 px outside the control (the gap in the
// background's darkest colour), faint glow rings to 22 px, and scales the control to 1.05,
// all in 120 ms. Put the control's own look inside it.
Item {
    id: control
    property var node
    property real radius: Theme.tileRadius
    readonly property bool focused: node !== undefined && node !== null && node.focused === true
    default property alias content: body.data

    scale: focused ? Theme.focusScale : 1
    z: focused ? 2 : 0
    Behavior on scale { NumberAnimation { duration: Theme.focusMs; easing.type: Easing.OutCubic } }

    // The frame exists only while it shows (one control at a time), not on every control:
    // it appears at once with the focus and is kept for its fade when the focus leaves.
    property bool ringKept: false
    onFocusedChanged: if (!focused) { ringKept = true; ringHold.restart() }
    Timer { id: ringHold; interval: Theme.focusMs; onTriggered: control.ringKept = false }
    Loader {
        anchors.fill: parent
        active: control.focused || control.ringKept
        sourceComponent: ringComponent
    }
    Component {
    id: ringComponent
    Item {
        id: ring
        anchors.fill: parent
        opacity: control.focused ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: Theme.focusMs } }

        Repeater {
            model: [{ out: Theme.focusGlow, a: 0.08 }, { out: 16, a: 0.14 }, { out: 12, a: 0.24 }]
            Rectangle {
                required property var modelData
                anchors.fill: parent
                anchors.margins: -modelData.out
                radius: control.radius + modelData.out
                color: Theme.none
                border.width: 4
                border.color: Theme.focus
                opacity: modelData.a
            }
        }
        Rectangle {
            anchors.fill: parent
            anchors.margins: -(Theme.focusGap + Theme.focusWidth)
            radius: control.radius + Theme.focusGap + Theme.focusWidth
            color: Theme.none
            border.width: Theme.focusWidth
            border.color: Theme.focus
        }
        Rectangle {
            anchors.fill: parent
            anchors.margins: -Theme.focusGap
            radius: control.radius + Theme.focusGap
            color: Theme.none
            border.width: Theme.focusGap
            border.color: Theme.focusGapColor
        }
    }
    }

    Item {
        id: body
        anchors.fill: parent
    }
}
