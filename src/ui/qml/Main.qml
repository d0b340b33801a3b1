import QtQuick
import KtvBridge

// The box's window content: a 1920x1080 stage scaled to the window. The root keeps the
// active focus for the whole run and hands every key to the core (focus is never QML's).
Item {
    id: root
    focus: true
    Keys.onPressed: (event) => { event.accepted = Ktv.keyPressed(event.key, event.isAutoRepeat) }
    Keys.onReleased: (event) => { event.accepted = Ktv.keyReleased(event.key, event.isAutoRepeat) }

    readonly property var main: Ktv.object("main")
    readonly property var keypad: Ktv.object("page/keypad")

    Rectangle {
        anchors.fill: parent
        color: Theme.backgroundBottom
    }

    Item {
        id: stage
        width: Theme.stageWidth
        height: Theme.stageHeight
        anchors.centerIn: parent
        scale: Math.min(root.width / width, root.height / height)

        Background { anchors.fill: parent }

        MainScreen {
            id: mainScreen
            anchors.fill: parent
        }
        CoverLayer { shown: root.main.coverLayerCount > 0 }
        // Made when the page first opens: a start-up does not pay for its keys.
        Loader {
            anchors.fill: parent
            active: root.keypad.visible === true || item !== null
            sourceComponent: KeypadPage { }
        }
        Toast { }
    }
}
