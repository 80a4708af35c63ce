import QtQuick 2.15

// Hatches the parts of the shown picture (sourceItem) whose hue lies in the
// selected colour range (red, orange, yellow, green, aqua, blue, purple,
// magenta; "grey" marks unsaturated pixels), for the HSL editors.
ShaderEffect {
    id: root
    property Item sourceItem: null
    property string range: ""
    property real hatchSpacing: 8
    property color hatchColor: "#ffffff"
    readonly property var centres: ({ red: 0, orange: 30, yellow: 60, green: 120, aqua: 180, blue: 225, purple: 270, magenta: 315 })
    readonly property real hueCentre: centres[range] !== undefined ? centres[range] / 360 : -1
    readonly property real greyRange: range === "grey" ? 1 : 0
    property variant source: ShaderEffectSource { sourceItem: root.sourceItem; hideSource: false; live: true }

    anchors.fill: sourceItem
    visible: sourceItem !== null && (hueCentre >= 0 || greyRange > 0)

    vertexShader: "
        #version 330 core
        in vec4 qt_Vertex;
        in vec2 qt_MultiTexCoord0;
        uniform mat4 qt_Matrix;
        out vec2 qt_TexCoord0;
        void main() {
            qt_TexCoord0 = qt_MultiTexCoord0;
            gl_Position = qt_Matrix * qt_Vertex;
        }"
    fragmentShader: "
        #version 330 core
        in vec2 qt_TexCoord0;
        out vec4 fragColor;
        uniform sampler2D source;
        uniform float qt_Opacity;
        uniform float hueCentre;
        uniform float greyRange;
        uniform float hatchSpacing;
        uniform vec4 hatchColor;
        uniform float width;
        uniform float height;
        void main() {
            vec3 c = texture(source, qt_TexCoord0).rgb;
            float mx = max(c.r, max(c.g, c.b));
            float mn = min(c.r, min(c.g, c.b));
            float d = mx - mn;
            float sat = mx > 0.0 ? d / mx : 0.0;
            float h = 0.0;
            if (d > 0.0) {
                if (mx == c.r) h = mod((c.g - c.b) / d, 6.0);
                else if (mx == c.g) h = (c.b - c.r) / d + 2.0;
                else h = (c.r - c.g) / d + 4.0;
                h /= 6.0;
            }
            float dist = abs(h - hueCentre);
            dist = min(dist, 1.0 - dist);
            float inRange = greyRange > 0.5 ? step(sat, 0.1) : step(dist, 0.06) * step(0.1, sat);
            vec2 p = qt_TexCoord0 * vec2(width, height);
            float line = step(mod(p.x - p.y + 1000.0, hatchSpacing), 1.5);
            fragColor = hatchColor * (inRange * line) * qt_Opacity;
        }"
}
