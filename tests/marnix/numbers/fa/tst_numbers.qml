import QtQuick 2.15
import "../common"

NumberBoxTests {
    name: "NumberBoxInAPersianLocale"
    decimalPoint: "\u066b"
    zeroDigit: "\u06f0"
}
