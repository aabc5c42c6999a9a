pragma Singleton
import QtQuick 2.15

// Windows use the loaders' family names; the faces are compiled into the resources.
QtObject {
    readonly property FontLoader robotoRegularFont: FontLoader { source: "../fonts/Roboto-Regular.ttf" }
    readonly property FontLoader robotoMediumFont: FontLoader { source: "../fonts/Roboto-Medium.ttf" }
    readonly property FontLoader robotoBoldFont: FontLoader { source: "../fonts/Roboto-Bold.ttf" }
}
