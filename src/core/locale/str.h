// The text keys of the message catalogue. Codes start at 100 so they never meet a STATE value.
#pragma once

namespace tw::locale::STR {

// Gives catalogue texts fixed integer keys that share one map with the STATE values, the highest
// of which is 61. The keys are plain int constants, so they go to lc(int) without the cast a STATE
// needs. Each must stay unique, because the catalogue keeps only the first row of a code, and a
// key without a row yields an empty text.
inline constexpr int ERROR_TITLE = 100;
// Shared title of the two main error messages, whose texts are the next two codes.
inline constexpr int MAIN_TITLE = 110;
inline constexpr int MAIN_OS_ERROR_TEXT = 111;
inline constexpr int MAIN_ERROR_TEXT = 112;
inline constexpr int NOT_CONNECT_SERVER_TITLE = 116;
inline constexpr int NOT_CONNECT_SERVER_TEXT = 117;
inline constexpr int NOT_VERIFY_SSL_TITLE = 118;
inline constexpr int NOT_VERIFY_SSL_TEXT = 119;
inline constexpr int NOT_LAST_LAUNCHER_VERSION_TITLE = 120;
inline constexpr int NOT_LAST_LAUNCHER_VERSION_TEXT = 121;
inline constexpr int NOT_LAST_GAME_VERSION_TITLE = 130;
inline constexpr int NOT_LAST_GAME_VERSION_TEXT = 131;
// Takes two values, download and then disk size in MB, and is added as a new line below the game
// version question.
inline constexpr int UPDATE_SIZES_TEXT = 132;
inline constexpr int CANCEL_UPDATE_TITLE = 140;
inline constexpr int CANCEL_UPDATE_TEXT = 141;
inline constexpr int KEY_ACCEPTED_TITLE = 150;
// Takes one value, the server address passed to key_accepted().
inline constexpr int KEY_ACCEPTED_TEXT = 151;
inline constexpr int DEFAULT_SERVER_TITLE = 152;
// Takes one value, the first of the default server addresses.
inline constexpr int DEFAULT_SERVER_TEXT = 153;
inline constexpr int APPLY_AND_RESTART_TITLE = 154;
inline constexpr int APPLY_AND_RESTART_TEXT = 155;
// This text and the four after it have no title of their own; their messages use ERROR_TITLE.
inline constexpr int INVALID_KEY_TEXT = 161;
inline constexpr int EMPTY_KEY_TEXT = 162;
inline constexpr int FAILED_RUN_GAME_TEXT = 181;
inline constexpr int PERMISSION_DENIED_TEXT = 182;
// Takes two values in MB, the space needed and then the space free.
inline constexpr int NOT_ENOUGH_SPACE_TEXT = 183;
// The MSG functions use none of the codes from here on.
inline constexpr int SETTINGS = 200;
inline constexpr int DIAGNOSTIC = 201;
inline constexpr int SELECT_SERVER = 210;
inline constexpr int CURRENT_SERVER = 211;
inline constexpr int SET_DEFAULT = 212;
inline constexpr int ENTER_BY_KEY = 213;
inline constexpr int ENTER_KEY = 214;
inline constexpr int VERIFY_KEY = 215;
inline constexpr int VERIFY_GAME = 216;
inline constexpr int DOWNLOADS_SIZE = 222;
inline constexpr int CLEAR_DOWNLOADS = 223;
inline constexpr int TO_TRAY = 224;
inline constexpr int CLEAR_DOWNLOADS_BUSY = 225;
inline constexpr int USE_NEW_DOWNLOAD_SYSTEM = 227;
inline constexpr int GAME_VERSION = 228;
inline constexpr int GAME_VERSION_UPDATED = 229;
inline constexpr int DOWNLOAD_LIMIT = 230;
inline constexpr int UPLOAD_LIMIT = 231;
inline constexpr int NO_LIMIT = 232;
inline constexpr int RATE_KBPS = 233;
inline constexpr int MORE_NEWS = 240;
inline constexpr int YES = 250;
inline constexpr int NO = 251;
inline constexpr int OK = 252;
inline constexpr int SHOW_HIDE = 260;
inline constexpr int EXIT = 261;
inline constexpr int UPDATER = 270;
inline constexpr int DIAG_DESC1 = 280;
inline constexpr int DIAG_DESC2 = 281;
inline constexpr int DIAG_START = 282;
inline constexpr int OFFLINE_NOT_CHECKED = 290;
inline constexpr int OFFLINE_PACKS_MISSING = 291;
inline constexpr int VERIFY_GAME_DONE = 300;
inline constexpr int DIAG_DONE = 301;
inline constexpr int NO_NEWS = 302;
inline constexpr int GAME_READY_TO_PLAY = 303;

} // namespace tw::locale::STR
