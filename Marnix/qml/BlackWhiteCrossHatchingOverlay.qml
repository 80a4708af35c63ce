import QtQuick 2.15

// Hatches the parts of the shown picture (sourceItem) whose luminance falls
// in the selected zones (bit k of zones = zone k of zoneCount, dark to light),
// so the user sees what a zone selection covers. Hidden without a picture.
ShaderEffect {
    id: root
    property Item sourceItem: null
    property int zones: 0
    property int zoneCount: 11
    property real hatchSpacing: 8
    property color hatchColor: "#ff3c3c"
    readonly property real zoneMask: zones
    property variant source: ShaderEffectSource { sourceItem: root.sourceItem; hideSource: false; live: true }

    anchors.fill: sourceItem
    visible: sourceItem !== null && zones !== 0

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
        uniform float zoneMask;
        uniform float zoneCount;
        uniform float hatchSpacing;
        uniform vec4 hatchColor;
        uniform float width;
        uniform float height;
        void main() {
            vec4 c = texture(source, qt_TexCoord0);
            float lum = dot(c.rgb, vec3(0.299, 0.587, 0.114));
            float zone = min(floor(lum * zoneCount), zoneCount - 1.0);
            float bit = mod(floor(zoneMask / exp2(zone)), 2.0);
            vec2 p = qt_TexCoord0 * vec2(width, height);
            float line = step(mod(p.x + p.y, hatchSpacing), 1.5);
            fragColor = hatchColor * (bit * line) * qt_Opacity;
        }"
}
