import QtQuick
import Ktv
import KtvBridge

// The black toast, bottom centre; the model computes its 0.3 s fades.
Item {
    id: toast
    readonly property var node: Ktv.object("toast")
    objectName: "toast"
    anchors.fill: parent
    visible: node.visible === true && node.opacity > 0

    Rectangle {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: Theme.toastBottom
        width: Math.min(label.implicitWidth, Theme.toastMaxWidth) + 96
        height: label.height + 44
        radius: Theme.toastRadius
        color: Theme.toastBackground
        opacity: toast.node.opacity !== undefined ? toast.node.opacity : 0

        Text {
            id: label
            objectName: "toast/text"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, Theme.toastMaxWidth)
            text: toast.node.text !== undefined ? toast.node.text : ""
            color: Theme.toastText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodySize
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
