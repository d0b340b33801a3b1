import QtQuick
import Ktv

// The app's own icons, drawn as strokes in a 24-unit box (the model names them by key).
// Painted once into an image; nothing moves at rest.
Canvas {
    id: icon
    property string name
    property color color: Theme.white
    property real stroke: 2
    width: 48
    height: 48
    renderStrategy: Canvas.Immediate
    onNameChanged: requestPaint()
    onColorChanged: requestPaint()
    onWidthChanged: requestPaint()

    function key(n) {
        var k = n.split("/").pop()
        var alias = {
            "mic": "order", "microphone": "order", "magnifier": "search",
            "list": "ordered", "queue": "ordered",
            "person": "singer", "star": "singer",
            "globe": "language", "lang": "language",
            "pin": "area", "location": "area", "map": "area",
            "smile": "mood", "heart": "mood",
            "trophy": "talent", "show": "talent",
            "crown": "member", "user": "member", "login": "member",
            "gear": "settings", "setting": "settings",
            "chat": "feedback", "report": "feedback",
            "wifi": "network", "net": "network",
            "download": "cache", "downloads": "cache",
            "keyboard": "keypad", "keypadTest": "keypad", "keys": "keypad",
            "delete": "backspace", "erase": "backspace",
            "close": "clear", "x": "clear",
            "layout": "layoutSwitch", "switch": "layoutSwitch"
        }
        return alias[k] !== undefined ? alias[k] : k
    }

    onPaint: {
        var c = getContext("2d")
        c.reset()
        var s = Math.min(width, height) / 24
        c.save()
        c.translate((width - 24 * s) / 2, (height - 24 * s) / 2)
        c.scale(s, s)
        c.strokeStyle = icon.color
        c.fillStyle = icon.color
        c.lineWidth = icon.stroke
        c.lineCap = "round"
        c.lineJoin = "round"
        function circle(x, y, r) { c.beginPath(); c.arc(x, y, r, 0, Math.PI * 2); c.stroke() }
        function dot(x, y, r) { c.beginPath(); c.arc(x, y, r, 0, Math.PI * 2); c.fill() }
        function line(pts) { c.beginPath(); c.moveTo(pts[0], pts[1]); for (var i = 2; i < pts.length; i += 2) c.lineTo(pts[i], pts[i + 1]); c.stroke() }
        function rrect(x, y, w, h, r) { c.beginPath(); c.roundedRect(x, y, w, h, r, r); c.stroke() }
        switch (key(name)) {
        case "order":
            rrect(8.5, 2, 7, 12, 3.5)
            c.beginPath(); c.arc(12, 10.5, 6.5, 0, Math.PI); c.stroke()
            line([12, 17, 12, 21]); line([8.5, 21, 15.5, 21]); break
        case "ordered":
            dot(4, 6, 1.3); dot(4, 12, 1.3); dot(4, 18, 1.3)
            line([8, 6, 20, 6]); line([8, 12, 20, 12]); line([8, 18, 15, 18])
            c.beginPath(); c.moveTo(17.5, 15.5); c.lineTo(21.5, 18); c.lineTo(17.5, 20.5); c.closePath(); c.fill(); break
        case "singer":
            circle(10, 8, 4)
            c.beginPath(); c.arc(10, 22, 8, Math.PI * 1.1, Math.PI * 1.9); c.stroke()
            line([19, 3, 19, 9]); line([16, 6, 22, 6]); break
        case "language":
            circle(12, 12, 9.5)
            c.beginPath(); c.ellipse(7.5, 2.5, 9, 19); c.stroke()
            line([2.5, 12, 21.5, 12]); break
        case "area":
            c.beginPath(); c.moveTo(12, 22)
            c.bezierCurveTo(4, 14, 4, 10, 5, 8); c.arc(12, 9, 7, Math.PI * 1.1, Math.PI * 1.9)
            c.bezierCurveTo(20, 10, 20, 14, 12, 22); c.stroke()
            circle(12, 9, 2.5); break
        case "mood":
            circle(12, 12, 9.5); dot(8.7, 9.5, 1.3); dot(15.3, 9.5, 1.3)
            c.beginPath(); c.arc(12, 13, 4.5, Math.PI * 0.15, Math.PI * 0.85); c.stroke(); break
        case "talent":
            c.beginPath(); c.moveTo(7, 3); c.lineTo(17, 3); c.lineTo(17, 9)
            c.arc(12, 9, 5, 0, Math.PI); c.closePath(); c.stroke()
            line([7, 5, 3, 5, 3, 7]); c.beginPath(); c.arc(6, 7, 3, Math.PI, Math.PI * 0.5, true); c.stroke()
            line([17, 5, 21, 5, 21, 7]); c.beginPath(); c.arc(18, 7, 3, 0, Math.PI * 0.5); c.stroke()
            line([12, 14, 12, 18]); line([8, 21, 16, 21, 15, 18, 9, 18, 8, 21]); break
        case "member":
            line([3, 18, 3, 7, 8, 12, 12, 4, 16, 12, 21, 7, 21, 18, 3, 18]); line([3, 21, 21, 21]); break
        case "settings":
            circle(12, 12, 3.2)
            for (var a = 0; a < 8; ++a) {
                var t = a * Math.PI / 4
                line([12 + Math.cos(t) * 6.5, 12 + Math.sin(t) * 6.5, 12 + Math.cos(t) * 9.5, 12 + Math.sin(t) * 9.5])
            }
            circle(12, 12, 6.5); break
        case "feedback":
            c.beginPath(); c.roundedRect(3, 3, 18, 14, 3, 3); c.stroke()
            line([8, 17, 6, 21, 12, 17]); line([12, 7, 12, 11]); dot(12, 13.8, 1.1); break
        case "network":
            c.beginPath(); c.arc(12, 19, 15, Math.PI * 1.27, Math.PI * 1.73); c.stroke()
            c.beginPath(); c.arc(12, 19, 10, Math.PI * 1.27, Math.PI * 1.73); c.stroke()
            c.beginPath(); c.arc(12, 19, 5, Math.PI * 1.27, Math.PI * 1.73); c.stroke()
            dot(12, 19, 1.6); break
        case "cache":
            line([12, 3, 12, 15]); line([7, 10, 12, 15, 17, 10]); line([4, 16, 4, 20, 20, 20, 20, 16]); break
        case "keypad":
            rrect(2, 5, 20, 14, 3)
            for (var r = 0; r < 2; ++r) for (var k = 0; k < 4; ++k) dot(6 + k * 4, 9 + r * 4, 1.1)
            line([8, 16.5, 16, 16.5]); break
        case "backspace":
            line([8, 5, 21, 5, 21, 19, 8, 19, 2, 12, 8, 5]); line([11, 9, 17, 15]); line([17, 9, 11, 15]); break
        case "clear":
            line([5, 5, 19, 19]); line([19, 5, 5, 19]); break
        case "layoutSwitch":
            circle(12, 12, 9.5); c.beginPath(); c.ellipse(7.5, 2.5, 9, 19); c.stroke(); line([2.5, 12, 21.5, 12]); break
        case "search":
            circle(10, 10, 6.5); line([15, 15, 21, 21]); break
        case "up": line([6, 15, 12, 9, 18, 15]); break
        case "down": line([6, 9, 12, 15, 18, 9]); break
        case "left": line([15, 6, 9, 12, 15, 18]); break
        case "right": line([9, 6, 15, 12, 9, 18]); break
        default:
            if (name.length > 0) circle(12, 12, 8)
        }
        c.restore()
    }
}
