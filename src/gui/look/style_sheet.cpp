#include "gui/look/style_sheet.h"

namespace tw::gui {

// Without the font file the family falls back to any sans-serif one.
const std::string_view styleSheet = R"(QWidget {
    font-family: 'Roboto Condensed', sans-serif;
    font-size: 16px;
}
LabelStatus {
    color: #fff;
    font-size: 12px;
}
QLabel#label_version {
    color: #B6926E;
    font-size: 14px;
}
LinkLabel {
    color: #B6926E;
}
LinkLabel:hover {
    color: #CDA985;
}
QLabel#label_date {
    color: #A8ACB3;
}
QLabel#label_no_news {
    color: #A8ACB3;
}
QListWidget {
    background-color: #00000000;
    border: none;
}
ProgressBar {
    background-color: #00000000;
    color: #fff;
    border-radius: 1px;
    border: 1px solid #474747;
}
ProgressBar::chunk {
    background-color: #003f67;
    border-radius: 1px;
}
SettingWindow {
    background-color: #232323;
}
SettingWindow QWidget {
    background-color: #363636;
    color: #A8ACB3;
    font-family: 'Roboto Condensed', sans-serif;
    font-size: 12px;
}
SettingWindow QWidget:hover {
    background-color: #454545;
}
SettingWindow QPushButton:hover {
    color: #fff;
}
SettingWindow SettingsButton {
    margin: 3px;
    padding: 3px;
}
SettingWindow QLabel {
    background: none;
    font-size: 14px;
}
SettingWindow QLabel:hover {
    background: none;
}
SettingWindow SettingsLabel {
    margin-top: 2px;
    margin-bottom: 2px;
    padding-top: 2px;
    padding-bottom: 2px;
}
SettingWindow SettingsLabel#title {
    background-color: #2f2f2f;
    padding: 5px;
}
SettingWindow Separator {
    margin-top: 10px;
    border-top: 1px solid #707B87;
}
SettingWindow SettingsCheckBox {
    color: #fff;
}
SettingWindow SettingsCheckBox::indicator {
    width: 20px;
    height: 20px;
}
LocaleComboBox {
    combobox-popup: 0;
    border: 1px solid black;
    background-color: black;
    color: #A8ACB3;
}
LocaleComboBox QAbstractItemView {
    border: 2px solid black;
    outline: 0px;
    background-color: black;
}
SettingWindow QProgressBar {
    background-color: #232323;
    color: #fff;
    border: 1px solid #474747;
    border-radius: 1px;
    text-align: center;
}
SettingWindow QProgressBar::chunk {
    background-color: #003f67;
    border-radius: 1px;
}
)";

// A dialog's own sheet: it outranks the application's rules (the settings window's among them), so a
// box looks the same whichever window opens it.
const std::string_view dialogStyleSheet = R"(QMessageBox {
    background-color: #232323;
    border: 1px solid #474747;
}
QWidget#dialog_title_row {
    background-color: #161616;
    border: 1px solid #474747;
    border-bottom: none;
}
QLabel#dialog_title {
    color: #E8E8E8;
    font-size: 14px;
}
QLabel {
    background: none;
    color: #A8ACB3;
    font-size: 14px;
}
QPushButton {
    background-color: #363636;
    color: #A8ACB3;
    border: 1px solid #474747;
    border-radius: 2px;
    font-size: 14px;
    min-width: 72px;
    padding: 4px 12px;
}
QPushButton:hover {
    background-color: #454545;
    color: #fff;
}
)";

} // namespace tw::gui
