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
        width: parent.width - 80; height: width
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
        id: noNetwork
        visible: !qrBack.visible
        anchors.horizontalCenter: parent.horizontalCenter
        y: 120
        width: 120; height: 120
        name: "network"
        color: Theme.textMuted
    }
    Text {
        // The caption under the code, or why there is none.
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: hint.top; anchors.bottomMargin: 8
        width: parent.width - 32
        horizontalAlignment: Text.AlignHCenter
        readonly property bool hasAddress: card.main.address !== undefined && card.main.address.length > 0
        text: qrBack.visible ? (card.main.pairingTitle !== undefined ? card.main.pairingTitle : "")
            : hasAddress ? (card.main.pairingWaiting !== undefined ? card.main.pairingWaiting : "")
            : (card.main.noNetworkText !== undefined ? card.main.noNetworkText : "")
        color: qrBack.visible ? Theme.textPrimary : Theme.textSecondary
        font.family: Theme.fontFamily
        font.pixelSize: qrBack.visible ? Theme.tileLabelSize : Theme.bodySize
        font.bold: qrBack.visible
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: Theme.bodySize
    }
    Text {
        id: hint
        visible: qrBack.visible
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: address.top; anchors.bottomMargin: 4
        width: parent.width - 32
        horizontalAlignment: Text.AlignHCenter
        text: card.main.pairingHint !== undefined ? card.main.pairingHint : ""
        color: Theme.textSecondary
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodySize
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: Theme.bodySize
    }
    Text {
        id: address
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
