import QtQuick 2.12
import "parts"

// The basic adjustment panel of an adjustment layer: tone and colour sliders
// on the layer's effect.
SliderPanel {
    property var effect: null
    groupName: "Basic Adjustments"
    target: effect
    params: [
        { name: "brightness", title: "Exposure" },
        { name: "contrast", title: "Contrast" },
        { name: "highlight", title: "Highlights" },
        { name: "shadow", title: "Shadows" },
        { name: "white", title: "Whites" },
        { name: "black", title: "Blacks" },
        { name: "temperature", title: "Temperature" },
        { name: "tint", title: "Tint" },
        { name: "saturation", title: "Saturation" },
        { name: "vibrant", title: "Vibrance" }
    ]
}
