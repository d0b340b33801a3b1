import QtQuick
import Ktv

// What is playing now (the model's title line); an equaliser mark while a song plays.
Rectangle {
    id: card
    property string title
    property string caption
    property string idleText
    radius: Theme.tileRadius
    color: Theme.card
    border.width: 2
    border.color: Theme.cardBorder

    Row {
        id: bars
        x: 36; y: 36
        spacing: 8
        Repeater {
            model: [22, 36, 28, 44, 18]
            Rectangle {
                required property int modelData
                width: 8; height: modelData; radius: 4
                anchors.bottom: parent.bottom
                color: card.title.length > 0 ? Theme.selectedFrom : Theme.textMuted
            }
        }
    }
    Text {
        anchors.left: bars.right; anchors.leftMargin: 20
        anchors.bottom: bars.bottom
        text: card.caption
        color: card.title.length > 0 ? Theme.selectedFrom : Theme.textSecondary
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodySize
        font.bold: true
    }
    Text {
        x: 36
        anchors.verticalCenter: parent.verticalCenter
        anchors.verticalCenterOffset: 20
        width: parent.width - 72
        text: card.title.length > 0 ? card.title : card.idleText
        color: card.title.length > 0 ? Theme.textPrimary : Theme.textMuted
        font.family: Theme.fontFamily
        font.pixelSize: Theme.tileLabelSize
        font.bold: true
        elide: Text.ElideRight
    }
    Rectangle {
        x: 36
        anchors.bottom: parent.bottom; anchors.bottomMargin: 40
        width: parent.width - 72; height: 8; radius: 4
        color: Theme.track
    }
}
