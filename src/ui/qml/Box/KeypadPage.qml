import QtQuick
import Ktv
import KtvBridge

// The key-pad test page: the search box's text, its on-screen keys (the model's layout,
// CN or EN), backspace, clear and the layout switch, and the four-way key pad over them.
Item {
    id: page
    readonly property var node: Ktv.object("page/keypad")
    readonly property var search: Ktv.object("search")
    readonly property var keys: Ktv.list("search/keys")
    readonly property real open: node.open !== undefined ? node.open : 0
    readonly property int columns: 3  // as the search box links its keys
    objectName: "page/keypad"
    anchors.fill: parent
    visible: node.visible === true && open > 0

    CoverLayer { shown: page.visible; opacity: page.open }

    Rectangle {
        id: panel
        width: page.columns * Theme.keyWidth + (page.columns - 1) * Theme.gap + 2 * 56
        height: content.height + 2 * 52
        anchors.horizontalCenter: parent.horizontalCenter
        y: (parent.height - height) / 2 + (1 - page.open) * Theme.pageSlide
        opacity: page.open
        radius: Theme.panelRadius
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.panelTop }
            GradientStop { position: 1; color: Theme.panelBottom }
        }
        border.width: 2
        border.color: Theme.cardBorder

        Column {
            id: content
            x: 56; y: 52
            width: parent.width - 112
            spacing: Theme.gap

            // The search box's text with its caret.
            Rectangle {
                width: parent.width
                height: Theme.fieldHeight
                radius: height / 2
                color: Theme.field
                border.width: 2
                border.color: Theme.cardBorder
                Icon { x: 32; anchors.verticalCenter: parent.verticalCenter; width: 44; height: 44; name: "search"; color: Theme.textSecondary }
                Text {
                    id: typed
                    objectName: "search/text"
                    x: 96
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, parent.width - 160)
                    elide: Text.ElideLeft
                    text: page.search.text !== undefined ? page.search.text : ""
                    color: Theme.textPrimary
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.tileLabelSize
                    font.bold: true
                }
                Rectangle {
                    x: typed.x + typed.width + 6
                    anchors.verticalCenter: parent.verticalCenter
                    width: 4; height: 52; radius: 2
                    color: Theme.caret
                }
                Text {
                    anchors.right: parent.right; anchors.rightMargin: 36
                    anchors.verticalCenter: parent.verticalCenter
                    text: page.search.layout !== undefined ? page.search.layout : ""
                    color: Theme.textMuted
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.bodySize
                    font.bold: true
                }
            }

            Item {
                id: keyArea
                width: parent.width
                height: grid.height

                Grid {
                    id: grid
                    columns: page.columns
                    spacing: Theme.gap
                    Repeater {
                        model: page.keys
                        delegate: KeyButton {
                            required property var model
                            node: Ktv.object(model.id !== undefined ? model.id : "")
                            text: model.label !== undefined ? model.label : ""
                            width: Theme.keyWidth
                            height: Theme.keyHeight
                        }
                    }
                }
            }

            Row {
                spacing: Theme.gap
                readonly property real w: (content.width - 2 * Theme.gap) / 3
                KeyButton { node: Ktv.object("search/clear"); width: parent.w; height: Theme.keyHeight; iconName: "clear"; fill: Theme.tileBottom; fillTop: Theme.tileTop }
                KeyButton { node: Ktv.object("search/backspace"); width: parent.w; height: Theme.keyHeight; iconName: "backspace"; fill: Theme.tileBottom; fillTop: Theme.tileTop }
                KeyButton { node: Ktv.object("search/layoutSwitch"); width: parent.w; height: Theme.keyHeight; iconName: "layoutSwitch"; fill: Theme.tileBottom; fillTop: Theme.tileTop }
            }
        }

        KeyPad {
            anchors.centerIn: parent
            anchors.verticalCenterOffset: 40
        }
    }
}
