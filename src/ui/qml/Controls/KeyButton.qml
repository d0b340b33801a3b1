import QtQuick
import Ktv

// A key or a small button of a model control (its node: label, icon, focused, visible).
FocusFrame {
    id: key
    property string text: node && node.label !== undefined ? node.label : ""
    property string iconName: node && node.icon !== undefined ? node.icon : ""
    property int textSize: Theme.keySize
    property color fill: Theme.key
    property color fillTop: Theme.keyTop
    radius: Theme.keyRadius
    objectName: node && node.id !== undefined ? node.id : ""
    visible: !node || node.present !== true || node.visible !== false

    Rectangle {
        anchors.fill: parent
        radius: key.radius
        gradient: Gradient {
            GradientStop { position: 0; color: key.fillTop }
            GradientStop { position: 1; color: key.fill }
        }
        border.width: 2
        border.color: Theme.cardBorder
    }
    Row {
        anchors.centerIn: parent
        spacing: 12
        Icon {
            visible: key.iconName.length > 0
            name: key.iconName
            width: key.textSize
            height: key.textSize
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: key.text
            visible: text.length > 0
            color: Theme.textPrimary
            font.family: Theme.fontFamily
            font.pixelSize: key.textSize
            font.bold: true
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
