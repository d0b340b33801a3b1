import QtQuick
import Ktv

// The screens' background: the vertical gradient with a violet glow top-left and a pink
// one bottom-right. Nothing in it is sharp, so it is painted once at a tenth of the stage's
// size and scaled up smoothly (a full-size canvas would hold two 8 MB copies).
Item {
    Canvas {
        width: Math.ceil(parent.width / 10)
        height: Math.ceil(parent.height / 10)
        scale: 10
        transformOrigin: Item.TopLeft
        smooth: true
        renderStrategy: Canvas.Immediate
        onPaint: {
        var c = getContext("2d")
        var g = c.createLinearGradient(0, 0, 0, height)
        g.addColorStop(0, Theme.backgroundTop)
        g.addColorStop(1, Theme.backgroundBottom)
        c.fillStyle = g
        c.fillRect(0, 0, width, height)
        var v = c.createRadialGradient(width * 0.08, height * 0.05, 0, width * 0.08, height * 0.05, width * 0.45)
        v.addColorStop(0, Theme.glowViolet)
        v.addColorStop(1, Theme.none)
        c.fillStyle = v
        c.fillRect(0, 0, width, height)
        var p = c.createRadialGradient(width * 0.95, height * 0.98, 0, width * 0.95, height * 0.98, width * 0.4)
        p.addColorStop(0, Theme.glowPink)
        p.addColorStop(1, Theme.none)
        c.fillStyle = p
        c.fillRect(0, 0, width, height)
    }
}
}
