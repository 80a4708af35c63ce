import QtQml 2.12

// A stored position pair: where a floating panel or call-out was last put,
// and where it sits by default.
QtObject {
    property real xPos: 0
    property real yPos: 0
    property real defaultX: 0
    property real defaultY: 0

    function store(x, y) {
        xPos = x
        yPos = y
    }
    function reset() {
        store(defaultX, defaultY)
    }
}
