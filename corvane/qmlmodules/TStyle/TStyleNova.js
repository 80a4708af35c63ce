.pragma library

// Colours, sizes and timings of the interface (dark theme).

// Window and panels
var colorWorkspaceBG = "#1b1c1f";
var colorPanelTop = "#2a2b2f";
var colorDivider = "#3a3b40";
var colorSubText = "#9a9ca3";
var colorButtonContentRGBA = "#e6e7ea";
var velmoraBlue = "#2f8fe8";
var widthRightPan = 320;
var globalRadius = 4;
var maxRecentFiles = 10;

// Tool bar
var toolBarHeight = 44;
var toolBarBGColor = "#232428";

// Standard buttons
var stdBtnWidth = 110;
var stdBtnHeight = 30;
var stdBtnIconSize = 16;
var stdBtnGray = "#45474d";
var stdBtnGrayGradientLow = "#393b40";
var stdBtnGrayDownColor = "#2e3034";
var stdBtnLabelColor = "#f0f1f3";

// Icon buttons
var icoBtnWidth = 44;
var icoBtnHeight = 44;
var icoBtnIconSize = 24;
var icoBtnCheckedColor = "#3b3d43";
var icoBtnCheckedBorder = "#56595f";
var icoBtnLabelColor = "#c9cbd0";

// Sliders, toggles, scroll bars
var pmSliderHeight = 22;
var sliderGrooveColor = "#55575d";
var sliderHandleColor = "#d8d9dc";
var sliderHandleBorderColor = "#1b1c1f";
var pmToggleSelectedColor = velmoraBlue;
var scrollBarBGColor = "#25262a";
var scrollBarHandleColor = "#505258";
var scrollBarHandleHoverColor = "#6a6c72";

// Drop-down lists
var ddlbBGColor = "#2f3035";
var ddlbBorderColor = "#4a4c52";
var ddlbLabelColor = "#e6e7ea";
var ddlbDisabledLabelColor = "#6d6f75";

// Collapsible groups
var collGrpHeaderHeight = 34;

// Busy indicator
var spinnerImage = "qrc:/TStyle/icons/spinner.png";
var spinnerRotationSpeed = 900;
var spinnerBGColor = "#000000";
var spinnerBGRadius = 8;
var spinnerBGOpacity = 0.6;
