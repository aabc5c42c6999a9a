pragma Singleton
import QtQuick 2.15

// The frame's measures follow whether a compositing manager can draw our shadows; the colours are fixed.
QtObject {
    readonly property bool shadowVisible: KXUIHelper.compositingEnabled
    readonly property int windowRadius: shadowVisible ? 6 : 1
    readonly property color windowBorderColor: shadowVisible ? "transparent" : "grey"
    readonly property int windowMarginLeft: shadowVisible ? 16 : 1
    readonly property int windowMarginRight: shadowVisible ? 16 : 1
    readonly property int windowMarginTop: shadowVisible ? 6 : 1
    readonly property int windowMarginBottom: shadowVisible ? 26 : 1
    readonly property int menuRadius: shadowVisible ? 3 : 1
    readonly property real screenScale: KXUIHelper.screenScale

    readonly property color menuBackgroundColor: "white"
    readonly property color menuBorderColor: "#D8DEE6"
    readonly property color headingTextColor: "#2F2B2C"
    readonly property color buttonHoverBackgroundColor: "#20808080"
    readonly property color buttonHoverImageColor: "blue"
    readonly property color windowTitleColor: "#231F20"
    readonly property color windowSubTitleColor: "#666666"
    readonly property color textFieldTextColor: "#666666"
    readonly property color textFieldPlaceholderColor: "#B6C0C9"
    readonly property color textFieldPlacelderOnFocusColor: "#008BCF"
    readonly property color textFieldPlaceholderErrorColor: "#CC3333"
    readonly property color checkBoxIndicatorColor: "#E2E2E2"
    readonly property color dividerLineColor: "#E2E2E2"
    readonly property color widgetSyncedTextColor: "#666666"
    readonly property color widgetFilePathColor: "#393939"
    readonly property color widgetTimeColor: "#969DA4"
    readonly property color widgetPauseColor: "#969DA4"
    readonly property color listViewItemSelectedColor: "white"
    readonly property color listViewItemHoveredColor: "#EFF5FF"
    readonly property color menuItemHoveredColor: "#F6F7FB"
    readonly property color menuItemHoveredTextColor: "#0088CE"
    readonly property color menuItemClickedColor: "#eeeeee"
    readonly property color menuItemTextColor: "#393939"
    readonly property color menuItemDisabledTextColor: "#bdbebf"
    readonly property color scrollbarColor: "#CCD2DB"
    readonly property color loginProgressGreyColor: "#F6F7FB"
    readonly property color loginProgressBlueColor: "#008BCF"
    readonly property color loginProgressDarkGreyColor: "#5F5F5F"
    readonly property color loginProgressWhiteColor: "white"
    readonly property color primaryButtonTextColor: "white"
    readonly property color primaryButtonDisabledColor: "#D9DEE3"
    readonly property color primaryButtonHoveredColor: "#007FBD"
    readonly property color primaryButtonNormalColor: "#008BCF"
    readonly property color primaryButtonDownColor: "#0376AF"
    readonly property color secondaryButtonTextColor: "#008BCF"
    readonly property color secondaryButtonHoveredTextColor: "#A1A1A2"
    readonly property color secondaryButtonBackgroundColor: "white"
    readonly property color secondaryButtonBorderColor: "#E2E2E2"
    readonly property color progressbarBackgroundColor: "#F6F7FB"
    readonly property color progressbarProgressColor: "#0088CE"
    readonly property color progressbarProgressColorBackgroundBlue: "#800088CE"
    readonly property color progressbarTimeColor: "#B6C0C9"
    readonly property color autologinGreyColor: "#D8DEE6"
    readonly property color autologinBlueColor: "#008BCF"
    readonly property color autologinDarkGreyColor: "#5F5F5F"
    readonly property color gridHeaderTextColor: "#969DA4"
    readonly property color mainWindowBreadcrumbsBackgroundColor: "white"
    readonly property color mainWindowBreadcrumbsHoveredColor: "#EFF5FF"
    readonly property color mainWindowSettingsTextColor: "#666666"
    readonly property string defaultAvatar: "qrc:/qml/images/default_avatar.gif"
}
