import QtQuick 2.15

// The panel of the root layer: the global adjustments every effect's tree
// carries, as a standard node panel.
TNodeGUIStd {
    title: "Global Adjustments"
    paramList: [
        { name: "exposure", label: "Exposure", min: -4, max: 4, step: 0.01, defaultValue: 0 },
        { name: "contrast", label: "Contrast", min: -1, max: 1, step: 0.01, defaultValue: 0 },
        { name: "highlights", label: "Highlights", min: -1, max: 1, step: 0.01, defaultValue: 0 },
        { name: "shadows", label: "Shadows", min: -1, max: 1, step: 0.01, defaultValue: 0 },
        { name: "whites", label: "Whites", min: -1, max: 1, step: 0.01, defaultValue: 0 },
        { name: "blacks", label: "Blacks", min: -1, max: 1, step: 0.01, defaultValue: 0 },
        { name: "saturation", label: "Saturation", min: -1, max: 1, step: 0.01, defaultValue: 0 },
        { name: "vibrance", label: "Vibrance", min: -1, max: 1, step: 0.01, defaultValue: 0 },
        { name: "temperature", label: "Temperature", min: -1, max: 1, step: 0.01, defaultValue: 0 },
        { name: "tint", label: "Tint", min: -1, max: 1, step: 0.01, defaultValue: 0 }
    ]
}
