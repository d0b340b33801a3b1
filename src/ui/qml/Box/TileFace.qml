import QtQuick
import Ktv

// The face of a gradient tile: a diagonal gradient with two translucent circles, clipped to
// the rounded shape. Painted once; the focus scale only transforms the picture.
Canvas {
    id: face
    property color from
    property color to
    property real radius: Theme.tileRadius
    property bool hero: false
    renderStrategy: Canvas.Immediate
    onFromChanged: requestPaint()
    onToChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()
    onPaint: {
        var c = getContext("2d")
        c.reset()
        c.beginPath()
        c.roundedRect(0, 0, width, height, radius, radius)
        c.clip()
        var g = c.createLinearGradient(0, 0, width, height)
        g.addColorStop(0, from)
        g.addColorStop(1, to)
        c.fillStyle = g
        c.fillRect(0, 0, width, height)
        c.fillStyle = Theme.whiteCircle
        c.beginPath()
        c.arc(width - height * 0.12, height * 0.08, height * 0.62, 0, Math.PI * 2)
        c.fill()
        if (hero) {
            c.fillStyle = Theme.whiteCircleFaint
            c.beginPath()
            c.arc(width * 0.78, height * 1.05, height * 0.45, 0, Math.PI * 2)
            c.fill()
        }
    }
}
