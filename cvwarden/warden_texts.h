#pragma once
// The key manager's texts: one language map read on first use from
// Language/KeyMgr.hib, Language/Interface.hib and Language/Token.hib in the
// library's folder, the key manager's message boxes, and its dialog text
// table (which keys a dialog's caption and controls show).
#include <filesystem>
#include <span>
#include <string>

#include "volume/helpers/message_boxes.h"

namespace cvwarden {

// Where the language files are; set when the library is loaded, before any
// text is asked for. Later calls change nothing once the files were read.
void SetLanguageFolder(const std::filesystem::path& folder);

// The keys of the texts the key manager's code shows (its dialogs' keys are
// in the dialog text table).
inline constexpr const char* kTextBoxCaption = "STR_MSGBOX_KEYMGR";
inline constexpr const char* kTextNoDevice = "STR_KEYTYPE_NONE";
inline constexpr const char* kTextSettingsNotStored = "STR_KEYMGR_SETTINGS_NOT_STORED";
inline constexpr const char* kTextSystemError = "STR_SYSTEM_ERROR";
inline constexpr const char* kTextNoToken = "STR_KEYMGR_NOKEYPRESENT";
inline constexpr const char* kTextTokenInfo = "CSTR_TOKEN_INFO";
inline constexpr const char* kTextTokenInfoFailed = "CSTR_TOKEN_INFO_FAILED";
inline constexpr const char* kTextCantReadKeyFile = "STR_CANT_READ_FILEKEY";
inline constexpr const char* kTextCantWriteKeyFile = "STR_CANT_WRITE_FILEKEY";
inline constexpr const char* kTextKeyCopied = "STR_SPRO_KEYCOPIED";
inline constexpr const char* kTextPinChanged = "STR_PKCS_SETPINOK";
inline constexpr const char* kTextBadObject = "STR_KEYMGR_BAD_OBJECT";
inline constexpr const char* kTextKeyFilter = "STR_ELKEY_FILTER_STRING";
inline constexpr const char* kTextImportCaption = "STR_KEYMGR_IMPORT_CAPTION";
inline constexpr const char* kTextExportCaption = "STR_KEYMGR_EXPORT_CAPTION";
inline constexpr const char* kTextOverwrite = "STR_OVERWRITE_FILEKEY";
inline constexpr const char* kTextOverwriteConfirm = "STR_OVERWRITE_FILEKEY_CONFIRM";
inline constexpr const char* kTextWriteProtect = "STR_WRITE_PROTECT";
inline constexpr const char* kTextDeviceNotReady = "STR_DEVICE_NOT_READY";
inline constexpr const char* kTextKeyMade = "STR_SPRO_INIT_SUCCESS";
inline constexpr const char* kTextNoCiphers = "STR_KEYMGR_NO_CIPHERS";
inline constexpr const char* kTextNewKeyCaption = "STR_KEYMGR_NEWKEY_CAPTION";
inline constexpr const char* kTextHelpFile = "STR_HELP_FILE";
// The token information's English forms, for a translation whose
// conversions are not the ones filled in: the plug-in and token, the free
// and the total memory in KB, and the library's version.
inline constexpr const char* kEnglishTokenInfo = "%s\nFree memory: %u KB of %u KB\nLibrary version: %s";
inline constexpr const char* kEnglishTokenInfoFailed = "%s\nThe token information cannot be read.";
std::span<const char* const> WardenTextKeys();

// The text of a key; the key itself when no file has it.
std::string WardenText(const char* key);
// The text of a message key. A key that no file holds is shown once per
// process in a box captioned "Not found", then used as the text.
std::string WardenMessage(const char* key);

// A box of the key manager, captioned with the text of "STR_MSGBOX_KEYMGR";
// the answer (volume/helpers/message_boxes.h).
int WardenBox(const std::string& text, cv::volume::BoxIcon icon,
              cv::volume::BoxButtons buttons = cv::volume::BoxButtons::kOk);

struct WardenControlText {
    int id;
    const char* key;
};

struct WardenDialogTexts {
    int id;
    const char* caption;
    std::span<const WardenControlText> controls;
};

// The dialogs of the key manager with their texts.
std::span<const WardenDialogTexts> WardenDialogTable();

}  // namespace cvwarden
