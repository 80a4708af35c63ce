import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import "qrc:/TStyle/TStyleNova.js" as TC

// The slider's look: a thin groove (with an optional gradient and picture over
// it) and an accent bar from the default value's place to the handle.
SliderStyle {
    id: style
    property real defaultValue: 0
    property string backgroundImage: ""
    property var gradient: null
    property string sliderAccentColor: TC.velmoraBlue
    property string valueText: ""

    // |a / b|, where a 0/0 (a default at a range end, an empty range) counts
    // as 0: a NaN size would leave the bar at a stale width.
    function ratio(a, b) {
        if (b === 0)
            return 0
        return Math.abs(a / b)
    }

    // The accent bar {x, width} in a slider of the given width.
    function accentBar(sliderWidth, min, max, def, value) {
        var g = 10
        // At the default there is nothing between it and the handle: the gutter
        // widening below would leave a stub beside the handle at a range end.
        if (value === def)
            return { x: 0, width: 0 }
        var M = (max === def) ? sliderWidth : sliderWidth - g
        var D = M * ratio(def - min, max - min)
        if ((min + max) / 2 > def)
            D += g
        var start, end
        if (value > def) {
            start = D
            end = D + (M - D) * ratio(value - def, max - def)
        } else {
            start = g + (D - g) * ratio(value - min, def - min)
            end = D
        }
        var w = Math.abs(end - start)
        var x = Math.min(start, end)
        if (def === min) {
            x -= g
            w += g
        } else if (def === max) {
            var p = M === 0 ? 0 : g * (1 - w / M)
            x -= p
            w += p
        }
        return { x: x, width: w }
    }

    groove: Item {
        implicitWidth: 200
        implicitHeight: 2
        Rectangle {
            anchors.fill: parent
            color: TC.sliderGrooveColor
            gradient: style.gradient
        }
        Image {
            anchors.fill: parent
            visible: style.backgroundImage !== ""
            source: style.backgroundImage
            fillMode: Image.Stretch
        }
        Rectangle {
            objectName: "accentBar"
            property var bar: style.accentBar(control.width, control.minimumValue, control.maximumValue,
                                              style.defaultValue, control.value)
            x: bar.x - parent.x
            width: bar.width
            height: parent.height
            color: style.sliderAccentColor
        }
    }

    handle: TCSliderHandle {
        valueText: style.valueText
        pressed: control.pressed
        focused: control.activeFocus
    }
}
