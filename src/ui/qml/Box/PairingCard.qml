import QtQuick
import Ktv

// The pairing QR (the model's text drawn by the QR provider) and this box's address.
Rectangle {
    id: card
    property var main
    radius: Theme.tileRadius
    color: Theme.card
    border.width: 2
    border.color: Theme.cardBorder

    Rectangle {
        id: qrBack
        visible: card.main.qrVisible === true && card.main.qrText !== undefined && card.main.qrText.length > 0
        anchors.horizontalCenter: parent.horizontalCenter
        y: 32
        width: parent.width - 64; height: width
        radius: 22
        color: Theme.qrBackground
        Image {
            anchors.fill: parent
            anchors.margins: 14
            sourceSize: Qt.size(width, height)
            smooth: false
            source: qrBack.visible ? "image://qr/" + encodeURIComponent(card.main.qrText) : ""
        }
    }
    Icon {
        visible: !qrBack.visible
        anchors.centerIn: parent
        width: 120; height: 120
        name: "network"
        color: Theme.textMuted
    }
    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom; anchors.bottomMargin: 36
        width: parent.width - 32
        horizontalAlignment: Text.AlignHCenter
        text: card.main.address !== undefined ? card.main.address : ""
        color: Theme.textAddress
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodySize
        font.bold: true
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: Theme.bodySize
    }
}
