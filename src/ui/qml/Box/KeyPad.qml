import QtQuick
import Ktv
import KtvBridge

// The four-way key pad (the model's "search/pad"): its characters up, left, right and down
// around the close button that holds the focus; an arrow types the character that way.
Item {
    id: pad
    readonly property var node: Ktv.object("search/pad")
    readonly property var labels: node.labels !== undefined ? node.labels : []
    width: 3 * Theme.padKeyWidth + 2 * 8 + 64
    height: 3 * Theme.padKeyHeight + 2 * 8 + 64
    objectName: "search/pad"
    visible: node.visible === true

    Rectangle {
        anchors.fill: parent
        radius: Theme.panelRadius
        color: Theme.backgroundBottom
        border.width: 2
        border.color: Theme.cardBorder
    }

    Repeater {
        // up, left, right, down as the model orders them.
        model: [{ col: 1, row: 0, arrow: "up" }, { col: 0, row: 1, arrow: "left" },
                { col: 2, row: 1, arrow: "right" }, { col: 1, row: 2, arrow: "down" }]
        delegate: KeyButton {
            required property var modelData
            required property int index
            node: Ktv.object("search/pad/key" + index)
            text: index < pad.labels.length ? pad.labels[index] : ""
            textSize: Theme.padKeySize
            x: 32 + modelData.col * (Theme.padKeyWidth + 8)
            y: 32 + modelData.row * (Theme.padKeyHeight + 8)
            width: Theme.padKeyWidth
            height: Theme.padKeyHeight
            Icon {
                name: modelData.arrow
                color: Theme.secondFrom
                width: 28; height: 28
                x: modelData.arrow === "left" ? 6 : modelData.arrow === "right" ? parent.width - 34 : (parent.width - 28) / 2
                y: modelData.arrow === "up" ? 4 : modelData.arrow === "down" ? parent.height - 32 : (parent.height - 28) / 2
            }
        }
    }
    KeyButton {
        id: close
        node: Ktv.object("search/pad/close")
        x: 32 + Theme.padKeyWidth + 8
        y: 32 + Theme.padKeyHeight + 8
        width: Theme.padKeyWidth
        height: Theme.padKeyHeight
        textSize: Theme.bodySize
        fill: Theme.backgroundBottom
        fillTop: Theme.panelTop
        // The pad's characters, small, in the middle: what the arrows choose from.
        Text {
            anchors.centerIn: parent
            visible: close.text.length === 0
            text: pad.labels.join("")
            color: Theme.textSecondary
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodySize
            font.bold: true
        }
    }
}
