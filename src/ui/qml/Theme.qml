pragma Singleton
import QtQuick

// Every colour, size and font of the screens (mockups/README.md): views name these, never a
// literal colour or size of their own.
QtObject {
    // The stage the box draws on; the window scales it to fit.
    readonly property int stageWidth: 1920
    readonly property int stageHeight: 1080
    // 5 % safe area (TV overscan); focusable grids sit a further 24 px in.
    readonly property int safeX: 96
    readonly property int safeY: 54
    readonly property int gridInset: 24
    readonly property int gap: 24

    readonly property string fontFamily: "Noto Sans CJK TC"

    // Background and surfaces.
    readonly property color backgroundTop: "#151C3A"
    readonly property color backgroundBottom: "#0A0F1F"
    readonly property color glowViolet: Qt.rgba(0x7C / 255, 0x4D / 255, 1, 0.22)
    readonly property color glowPink: Qt.rgba(1, 0x3D / 255, 0x81 / 255, 0.16)
    readonly property color tileTop: "#1F2852"
    readonly property color tileBottom: "#171E42"
    readonly property color key: "#222B58"
    readonly property color keyTop: "#2A3468"
    readonly property color panelTop: "#1D2550"
    readonly property color panelBottom: "#10162F"
    readonly property color card: Qt.rgba(1, 1, 1, 0.05)
    readonly property color cardBorder: Qt.rgba(1, 1, 1, 0.07)
    readonly property color field: "#0C1126"
    readonly property color white: "#FFFFFF"
    readonly property color whiteSoft: Qt.rgba(1, 1, 1, 0.86)
    readonly property color whiteCircle: Qt.rgba(1, 1, 1, 0.10)
    readonly property color whiteCircleFaint: Qt.rgba(1, 1, 1, 0.07)
    readonly property color whiteIconShade: Qt.rgba(1, 1, 1, 0.16)
    readonly property color track: Qt.rgba(1, 1, 1, 0.12)
    readonly property color none: "transparent"
    readonly property color qrBackground: "#FFFFFF"
    readonly property color dim: Qt.rgba(0x05 / 255, 0x08 / 255, 0x14 / 255, 0.62)

    // Text.
    readonly property color textPrimary: "#F4F6FF"
    readonly property color textSecondary: "#AEB6DA"
    readonly property color textMuted: "#6E78A3"
    readonly property color textAddress: "#22D3EE"

    // States: "selected" and the second state; amber is for focus only.
    readonly property color selectedFrom: "#FF3D81"
    readonly property color selectedTo: "#7C4DFF"
    readonly property color secondFrom: "#22D3EE"
    readonly property color secondTo: "#2F7BFF"
    readonly property color focus: "#FFD23F"
    readonly property color focusGapColor: "#0A0F1F"
    readonly property color caret: "#FF3D81"

    // Focus: 4 px frame 4 px outside the control, glow rings to 22 px, scale 1.05 in 120 ms.
    readonly property int focusWidth: 4
    readonly property int focusGap: 4
    readonly property int focusGlow: 22
    readonly property real focusScale: 1.05
    readonly property int focusMs: 120

    // Type (box): 72 hero, 52-56 titles, 48 tile titles, 44 tile labels, 36-38 rows and
    // keys, 32 the smallest.
    // A utility tile's chip: its tint, faint.
    function chipTint(c) { return Qt.rgba(c.r, c.g, c.b, 0.22) }

    readonly property int heroSize: 72
    readonly property int titleSize: 52
    readonly property int tileTitleSize: 48
    readonly property int tileLabelSize: 44
    readonly property int utilityLabelSize: 34
    readonly property int keySize: 38
    readonly property int padKeySize: 56
    readonly property int bodySize: 32

    // Radii.
    readonly property int tileRadius: 28
    readonly property int panelRadius: 38
    readonly property int keyRadius: 22
    readonly property int buttonRadius: 18

    // Tiles.
    readonly property int featureRowHeight: 330
    readonly property int normalRowHeight: 280
    readonly property int utilityRowHeight: 148
    readonly property int rightColumnWidth: 300
    readonly property int chipSize: 100
    readonly property int utilityChipSize: 64
    readonly property int heroIconSize: 88

    // Key pad page.
    readonly property int keyWidth: 240
    readonly property int keyHeight: 100
    readonly property int padKeyWidth: 156
    readonly property int padKeyHeight: 116
    readonly property int fieldHeight: 96

    // Toast: black, bottom centre.
    readonly property color toastBackground: "#000000"
    readonly property color toastText: "#FFFFFF"
    readonly property int toastBottom: 110
    readonly property int toastMaxWidth: 1400
    readonly property int toastRadius: 18

    // Page open and close (the model's 0..1 "open" drives it; the view only eases it).
    readonly property int pageSlide: 60

    // The tint of a tile by its icon key: a gradient pair and the chip's tint.
    readonly property var accents: ({
        "order": ["#FF4D8D", "#A855F7"],
        "ordered": ["#2DD4BF", "#2F7BFF"],
        "singer": ["#FF7A59", "#F43F5E"],
        "language": ["#5B8CFF", "#7C4DFF"],
        "area": ["#22D3EE", "#2F7BFF"],
        "mood": ["#F472B6", "#C026D3"],
        "talent": ["#A78BFA", "#6D28D9"],
        "member": ["#A78BFA", "#7C4DFF"],
        "settings": ["#818CF8", "#4F46E5"],
        "feedback": ["#FB7185", "#E11D48"],
        "network": ["#22D3EE", "#0EA5E9"],
        "cache": ["#34D399", "#059669"],
        "keypadTest": ["#38BDF8", "#6366F1"]
    })
    readonly property var accentFallback: ["#5B8CFF", "#7C4DFF"]
    function accent(key) { return accents[key] !== undefined ? accents[key] : accentFallback }
}
