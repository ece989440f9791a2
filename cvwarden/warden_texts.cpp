/*
 * Supplies the key manager's translated texts. The three language files are loaded into one map
 * the first time any text is asked for, from the folder set by SetLanguageFolder up to then.
 * Per-dialog tables pair each control id with its text key for TranslateWardenDialog.
 * WardenMessage warns with a box once per missing key, and WardenBox shows boxes captioned with
 * the key manager's caption text.
 */
#include "cvwarden/warden_texts.h"

#include <mutex>
#include <set>

#include "rtlib/lang_map.h"

namespace cvwarden {
namespace {

// Loaded in this order into one map.
constexpr const char* kLanguageFiles[] = {"KeyMgr.hib", "Interface.hib", "Token.hib"};

// Control 1012, the plug-in list, has no entry because its items are filled by the dialog code.
constexpr WardenControlText k102[] = {{1011, "STR_IDD_SETTINGS_IDC_KEYTYPE_TEXT"},
                                      {1013, "STR_IDD_SETTINGS_IDC_KEYSETTINGS"},
                                      {1, "STR_IDD_SETTINGS_IDOK"},
                                      {2, "STR_IDD_SETTINGS_IDCANCEL"}};

constexpr WardenControlText k103[] = {{1020, "STR_IDD_KEYMGR_IDC_STATIC0"}, {1021, "STR_IDD_KEYMGR_IDC_STATIC1"},
                                      {1030, "STR_IDD_KEYMGR_IDC_INIT"},    {1031, "STR_IDD_KEYMGR_IDC_PIN"},
                                      {1032, "STR_IDD_KEYMGR_IDC_DELETE"},  {1033, "STR_IDD_KEYMGR_IDC_SAVE"},
                                      {1034, "STR_IDD_KEYMGR_IDC_LOAD"},    {2, "STR_IDD_KEYMGR_IDCANCEL"}};

constexpr WardenControlText k104[] = {{1020, "STR_IDD_LOADKEY_IDC_STATIC0"}, {1035, "STR_IDD_LOADKEY_IDC_BROWSE"},
                                      {1021, "STR_IDD_LOADKEY_IDC_STATIC1"}, {1022, "STR_IDD_LOADKEY_IDC_STATIC2"},
                                      {1031, "STR_IDD_LOADKEY_IDC_PIN"},     {1, "STR_IDD_LOADKEY_IDOK"},
                                      {2, "STR_IDD_LOADKEY_IDCANCEL"}};

constexpr WardenControlText k105[] = {{1050, "STR_IDD_INITKEYNEW_IDC_ELKEY"},
                                      {1051, "STR_IDD_INITKEYNEW_IDC_SECURE"},
                                      {1052, "STR_IDD_INITKEYNEW_IDC_FILEKEY"},
                                      {1035, "STR_IDD_INITKEYNEW_IDC_BROWSE"},
                                      {1053, "STR_IDD_INITKEYNEW_IDC_IMAGE"},
                                      {1037, "STR_IDD_INITKEYNEW_IDC_PARTITION"},
                                      {1055, "STR_IDD_INITKEYNEW_IDC_PARTSETTINGS"},
                                      {1, "STR_IDD_INITKEYNEW_IDOK"},
                                      {2, "STR_IDD_INITKEYNEW_IDCANCEL"},
                                      {9, "STR_IDD_INITKEYNEW_IDHELP"},
                                      {1020, "STR_IDD_INITKEYNEW_IDC_STATIC0"}};

constexpr WardenControlText k106[] = {
    {1020, "STR_IDD_PARTSETTINGS_IDC_STATIC0"}, {1056, "STR_IDD_PARTSETTINGS_IDC_USEPASS"},
    {1021, "STR_IDD_PARTSETTINGS_IDC_STATIC1"}, {1022, "STR_IDD_PARTSETTINGS_IDC_STATIC2"},
    {1023, "STR_IDD_PARTSETTINGS_IDC_STATIC3"}, {1024, "STR_IDD_PARTSETTINGS_IDC_STATIC4"},
    {1025, "STR_IDD_PARTSETTINGS_IDC_STATIC5"}, {1, "STR_IDD_PARTSETTINGS_IDOK"},
    {2, "STR_IDD_PARTSETTINGS_IDCANCEL"}};

// The message keys, exposed through WardenTextKeys.
constexpr const char* kTextKeys[] = {
    kTextBoxCaption, kTextNoDevice,         kTextSettingsNotStored, kTextSystemError,      kTextNoToken,
    kTextTokenInfo,  kTextTokenInfoFailed,  kTextCantReadKeyFile,   kTextCantWriteKeyFile, kTextKeyCopied,
    kTextPinChanged, kTextBadObject,        kTextKeyFilter,         kTextImportCaption,    kTextExportCaption,
    kTextOverwrite,  kTextOverwriteConfirm, kTextWriteProtect,      kTextDeviceNotReady,   kTextKeyMade,
    kTextNoCiphers,  kTextNewKeyCaption,    kTextHelpFile};

// TranslateWardenDialog applies every row whose id matches; each row gives the window caption key
// and the control rows.
constexpr WardenDialogTexts kTable[] = {
    {102, "STR_IDD_SETTINGS", k102},   {103, "STR_IDD_KEYMGR", k103},       {104, "STR_IDD_LOADKEY", k104},
    {105, "STR_IDD_INITKEYNEW", k105}, {106, "STR_IDD_PARTSETTINGS", k106},
};

struct Language {
    std::mutex lock;  // guards folder until the files are read, and the keys reported missing
    std::filesystem::path folder;
    // std::call_once makes the load happen at most once, so a folder set after the first lookup
    // has no effect.
    std::once_flag loaded;
    CLangMap map;
    std::set<std::string> reported;
};

Language& Texts() {
    static Language* language = new Language;  // never destroyed: texts may be asked while the process ends
    return *language;
}

const CLangMap& Map() {
    Language& language = Texts();
    std::call_once(language.loaded, [&language] {
        // Holding the lock keeps SetLanguageFolder from changing the folder while the paths are
        // built.
        std::lock_guard guard(language.lock);
        // A missing or damaged file leaves its texts their keys.
        for (const char* file : kLanguageFiles) language.map.LoadFile((language.folder / file).c_str());
    });
    return language.map;
}

}  // namespace

void SetLanguageFolder(const std::filesystem::path& folder) {
    std::lock_guard guard(Texts().lock);
    Texts().folder = folder;
}

std::string WardenText(const char* key) { return Map().Get(key); }

std::string WardenMessage(const char* key) {
    const CLangMap& map = Map();
    // A key the map lacks returns the key itself; only its first miss in the process shows a
    // warning box, tracked in reported under the lock.
    if (const char* text = map.Find(key); text != nullptr) return text;
    bool first = false;
    {
        std::lock_guard guard(Texts().lock);
        first = Texts().reported.insert(key).second;
    }
    if (first) {
        // The box is shown after the lock is released, so the lock is not held while the box is
        // up.
        cv::volume::ShowBox(
            cv::volume::BoxRequest{key, "Not found", cv::volume::BoxIcon::kWarning, cv::volume::BoxButtons::kOk});
    }
    return key;
}

int WardenBox(const std::string& text, cv::volume::BoxIcon icon, cv::volume::BoxButtons buttons) {
    // The caption is always the key manager's caption text; the result is what ShowBox returns.
    return cv::volume::ShowBox(cv::volume::BoxRequest{text, WardenText(kTextBoxCaption), icon, buttons});
}

// Spans over static arrays, valid for the whole process.
std::span<const WardenDialogTexts> WardenDialogTable() { return kTable; }

std::span<const char* const> WardenTextKeys() { return kTextKeys; }

}  // namespace cvwarden
