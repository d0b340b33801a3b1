import QtQuick
import Ktv

// The dimmed layer under an open overlay panel or page.
Rectangle {
    property bool shown: false
    anchors.fill: parent
    color: Theme.dim
    opacity: shown ? 1 : 0
    visible: opacity > 0
    Behavior on opacity { NumberAnimation { duration: 180 } }
}
