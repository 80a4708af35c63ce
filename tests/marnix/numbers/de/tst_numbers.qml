import QtQuick 2.15
import "../common"

NumberBoxTests {
    name: "NumberBoxInAGermanLocale"
    decimalPoint: ","
}
