import QtQuick
import Ktv
import KtvBridge

// One button of the main menu. kind "hero": the big gradient tile; "feature": a gradient
// tile of the first row; "normal": dark with a gradient chip; "utility": the low row.
FocusFrame {
    id: tile
    property string nodeId
    property string kind: "normal"
    property string label
    property string iconName
    property string detail
    readonly property var tint: Theme.accent(nodeId.split("/").pop())
    objectName: nodeId
    readonly property bool gradientTile: kind === "hero" || kind === "feature"
    readonly property color tintFrom: tint[0]
    node: Ktv.object(nodeId)
    radius: Theme.tileRadius

    readonly property color tintTo: tint[1]
    TileFace {
        visible: tile.gradientTile
        anchors.fill: parent
        from: tile.tintFrom
        to: tile.tintTo
        radius: tile.radius
        hero: tile.kind === "hero"
    }
    Rectangle {
        id: face
        visible: !tile.gradientTile
        anchors.fill: parent
        radius: tile.radius
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.tileTop }
            GradientStop { position: 1; color: Theme.tileBottom }
        }
        border.width: 2
        border.color: Theme.cardBorder
    }
    Item {
        anchors.fill: parent
        Icon {
            visible: tile.kind === "hero"
            name: tile.iconName.length > 0 ? tile.iconName : tile.nodeId
            width: parent.height * 0.78; height: width
            x: parent.width - width - 24; anchors.verticalCenter: parent.verticalCenter
            color: Theme.whiteIconShade
            stroke: 1.6
        }
    }

    // Gradient tiles: white icon top-left, label bottom-left.
    Icon {
        visible: tile.gradientTile
        name: tile.iconName.length > 0 ? tile.iconName : tile.nodeId
        x: 36; y: 36
        width: tile.kind === "hero" ? Theme.heroIconSize : 76; height: width
    }
    Text {
        id: detailLine
        visible: tile.gradientTile && tile.detail.length > 0
        x: 36
        anchors.bottom: parent.bottom; anchors.bottomMargin: 30
        width: parent.width - 56
        text: tile.detail
        color: Theme.whiteSoft
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodySize
        elide: Text.ElideRight
    }
    Text {
        visible: tile.gradientTile
        x: 36
        anchors.bottom: detailLine.visible ? detailLine.top : parent.bottom
        anchors.bottomMargin: detailLine.visible ? 4 : 36
        width: parent.width - 56
        text: tile.label
        color: Theme.white
        font.family: Theme.fontFamily
        font.pixelSize: tile.kind === "hero" ? Theme.heroSize : Theme.tileTitleSize
        font.bold: true
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: Theme.bodySize
    }

    // Normal tiles: a gradient chip and the label.
    Rectangle {
        id: chip
        visible: tile.kind === "normal"
        x: 32; y: 32
        width: Theme.chipSize; height: width; radius: 26
        gradient: Gradient {
            GradientStop { position: 0; color: tile.tint[0] }
            GradientStop { position: 1; color: tile.tint[1] }
        }
        Icon { anchors.centerIn: parent; width: 56; height: 56; name: tile.iconName.length > 0 ? tile.iconName : tile.nodeId }
    }
    Text {
        visible: tile.kind === "normal"
        x: 32
        anchors.bottom: parent.bottom; anchors.bottomMargin: 32
        width: parent.width - 48
        text: tile.label
        color: Theme.textPrimary
        font.family: Theme.fontFamily
        font.pixelSize: Theme.tileLabelSize
        font.bold: true
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: Theme.bodySize
    }

    // Utility tiles: a tinted chip and a smaller label on one line.
    Row {
        visible: tile.kind === "utility"
        anchors.verticalCenter: parent.verticalCenter
        x: 24
        spacing: 16
        Rectangle {
            width: Theme.utilityChipSize; height: width; radius: 18
            color: Theme.chipTint(tile.tintFrom)
            Icon { anchors.centerIn: parent; width: 38; height: 38; name: tile.iconName.length > 0 ? tile.iconName : tile.nodeId; color: tile.tint[0] }
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            width: tile.width - 24 - Theme.utilityChipSize - 16 - 16
            text: tile.label
            color: Theme.textPrimary
            font.family: Theme.fontFamily
            font.pixelSize: Theme.utilityLabelSize
            font.bold: true
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: Theme.bodySize
        }
    }
}
