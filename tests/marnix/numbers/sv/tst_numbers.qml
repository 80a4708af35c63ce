import QtQuick 2.15
import "../common"

NumberBoxTests {
    name: "NumberBoxInASwedishLocale"
    decimalPoint: ","
    minusSign: "\u2212"
}
