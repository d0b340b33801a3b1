import QtQuick
import Ktv
import KtvBridge

// The box's main screen: header, the main menu's tiles in the model's order (hero and
// normal tiles in a grid, the hero two cells wide; utility tiles in the low row), and the
// pairing card. Layout only: which buttons exist, their texts and what they do are the
// model's ("main/menu" and each button's node).
Item {
    id: screen
    readonly property var main: Ktv.object("main")
    readonly property var menu: Ktv.list("main/menu")

    readonly property int gridLeft: Theme.safeX + Theme.gridInset
    readonly property int gridRightEdge: Theme.stageWidth - Theme.safeX - Theme.gridInset
    readonly property int gridRight: gridRightEdge - Theme.rightColumnWidth - Theme.gap
    readonly property int columns: 5  // the grid of the menu's neighbour links
    readonly property real cell: (gridRight - gridLeft - (columns - 1) * Theme.gap) / columns
    readonly property int gridTop: 200

    // Header: the app's mark, its name, and the greeting or the member line.
    Rectangle {
        id: mark
        x: Theme.safeX; y: Theme.safeY + 4
        width: 96; height: 96; radius: 26
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: Theme.selectedFrom }
            GradientStop { position: 1; color: Theme.selectedTo }
        }
        Icon { anchors.centerIn: parent; width: 56; height: 56; name: "order" }
    }
    Column {
        anchors.left: mark.right; anchors.leftMargin: 28
        anchors.verticalCenter: mark.verticalCenter
        spacing: 0
        Text {
            text: screen.main.appName !== undefined ? screen.main.appName : ""
            color: Theme.textPrimary
            font.family: Theme.fontFamily
            font.pixelSize: Theme.titleSize
            font.bold: true
        }
        Text {
            readonly property string member: screen.main.userIDText !== undefined ? screen.main.userIDText : ""
            text: member.length > 0 ? member : (screen.main.greeting !== undefined ? screen.main.greeting : "")
            color: Theme.textSecondary
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodySize
        }
    }

    // Hero and normal tiles, in menu order: the hero takes two cells of its row.
    Repeater {
        id: tiles
        model: screen.menu
        delegate: MenuTile {
            required property int index
            required property var model
            readonly property var place: screen.placeOf(index)
            visible: place.shown
            nodeId: model.id !== undefined ? model.id : ""
            label: model.label !== undefined ? model.label : ""
            iconName: model.icon !== undefined ? model.icon : ""
            detail: model.detail !== undefined ? model.detail : ""
            kind: place.kind
            x: place.x; y: place.y; width: place.w; height: place.h
        }
    }

    // Where each row of the list goes: computed from the kinds in order, so the model may
    // add or reorder buttons and the grid follows.
    property var freeCells: ({ x: 0, y: 0, w: 0, h: 0 })
    property var places: computePlaces(menu ? menu.count : 0)
    function placeOf(i) { return i < places.length ? places[i] : { shown: false, x: 0, y: 0, w: 0, h: 0, kind: "normal" } }
    function computePlaces(n) {
        var out = []
        var col = 0, row = 0
        var utilities = []
        for (var i = 0; i < n; ++i) {
            var r = menu.get(i)
            var kind = r.kind !== undefined ? r.kind : "normal"
            if (kind === "utility") { utilities.push(i); out.push(null); continue }
            var span = kind === "hero" ? 2 : 1
            if (col + span > columns) { col = 0; ++row }
            var h = row === 0 ? Theme.featureRowHeight : Theme.normalRowHeight
            out.push({ shown: true, kind: kind === "hero" ? "hero" : (row === 0 ? "feature" : "normal"),
                       x: gridLeft + col * (cell + Theme.gap), y: gridTop + (row === 0 ? 0 : Theme.featureRowHeight + Theme.gap + (row - 1) * (Theme.normalRowHeight + Theme.gap)),
                       w: span * cell + (span - 1) * Theme.gap, h: h, row: row })
            col += span
        }
        var rows = row + 1
        // The cells the last grid row leaves free hold the now-playing card.
        freeCells = { x: gridLeft + col * (cell + Theme.gap), y: gridTop + (row === 0 ? 0 : Theme.featureRowHeight + Theme.gap + (row - 1) * (Theme.normalRowHeight + Theme.gap)),
                      w: (columns - col) * cell + (columns - col - 1) * Theme.gap, h: row === 0 ? Theme.featureRowHeight : Theme.normalRowHeight }
        var utilTop = gridTop + Theme.featureRowHeight + (rows - 1) * (Theme.normalRowHeight + Theme.gap) + Theme.gap
        var m = utilities.length
        var uw = m > 0 ? (gridRightEdge - gridLeft - (m - 1) * Theme.gap) / m : 0
        for (var k = 0; k < m; ++k)
            out[utilities[k]] = { shown: true, kind: "utility", x: gridLeft + k * (uw + Theme.gap), y: utilTop, w: uw, h: Theme.utilityRowHeight }
        return out
    }
    Connections {
        target: screen.menu
        function onCountChanged() { screen.places = screen.computePlaces(screen.menu.count) }
        function onDataChanged() { screen.places = screen.computePlaces(screen.menu.count) }
    }

    NowPlayingCard {
        visible: screen.freeCells.w >= screen.cell
        x: screen.freeCells.x; y: screen.freeCells.y
        width: screen.freeCells.w; height: screen.freeCells.h
        title: screen.main.nowPlaying !== undefined ? screen.main.nowPlaying : ""
        caption: screen.main.nowPlayingTitle !== undefined ? screen.main.nowPlayingTitle : ""
        idleText: screen.main.nothingPlaying !== undefined ? screen.main.nothingPlaying : ""
    }

    PairingCard {
        x: screen.gridRight + Theme.gap
        y: screen.gridTop
        width: Theme.rightColumnWidth
        height: Theme.featureRowHeight + Theme.gap + Theme.normalRowHeight
        main: screen.main
    }
}
