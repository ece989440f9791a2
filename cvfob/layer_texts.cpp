/*
 * Translates the layer's texts: an English key is looked up in a language map that is loaded once,
 * and a fixed table says which keys each dialog's caption and controls show. SetLanguageFile only
 * stores the path under the lock. The first Texts call loads the map, and after that the path is
 * never read again. TranslateLayerDialog finds a dialog's entry by id and writes the translated
 * caption and the translated text of each control the dialog actually has.
 */
#include "cvfob/layer_texts.h"

#include <QString>
#include <QWidget>
#include <mutex>

#include "platform/dialogs/dialog_template.h"
#include "rtlib/lang_map.h"

namespace cvfob {

namespace {

// Each array pairs a control id with the English key it shows; in every list here, id 1 is OK and
// id 2 is Cancel.
constexpr ControlText k106[] = {{1020, "Administrative PIN :"},
                                {1021, "New Administrative PIN :"},
                                {1022, "Confirm new PIN :"},
                                {1, "OK"},
                                {2, "Cancel"}};
constexpr ControlText k100[] = {{1020, "Enter Administrative PIN"}, {1, "OK"}, {2, "Cancel"}};
constexpr ControlText k103[] = {{1020, "Enter old PIN"}, {1021, "Enter new PIN"}, {1022, "Confirmation :"}, {1, "OK"},
                                {2, "Cancel"},           {1009, "Help"}};
constexpr ControlText k102[] = {
    {1020, "Enter Administrative PIN"}, {1021, "Enter new PIN"}, {1022, "Confirmation :"}, {1, "OK"}, {2, "Cancel"}};
constexpr ControlText k101[] = {{1020, "Enter PIN"}, {1, "OK"}, {2, "Cancel"}};
constexpr ControlText k108[] = {{1, "OK"}, {2, "Cancel"}, {1020, "Insert token"}};
constexpr ControlText k2411[] = {{1020, "Electronic token access..."}, {1128, "Progress1"}, {2, "Cancel"}};
constexpr ControlText k17432[] = {{103, "DS9097E for serial port"},
                                  {102, "DS9097U for serial port"},
                                  {101, "DS1410E for parallel port"},
                                  {104, "Test"},
                                  {1, "OK"},
                                  {2, "Cancel"},
                                  {105, "Device type"},
                                  {106, "Port number"},
                                  {107, "For check insert a key and press 'Test' button."}};
constexpr ControlText k105[] = {{1002, "PKCS #11 library:"}, {1001, "Browse..."}, {1, "OK"}, {2, "Cancel"}};

// Searched in this order; the first entry of an id wins.
constexpr DialogTexts kTable[] = {
    {106, "PKI-storage initialization", k106},
    {100, "SO PIN request", k100},
    {103, "Pin change", k103},
    {102, "PIN init", k102},
    {101, "PIN request", k101},
    {108, "Waiting for token", k108},
    {2411, "Electronic token", k2411},
    {17432, "'1-Wire' settings", k17432},
    {105, "PKCS #11 settings", k105},
};

// The lock keeps SetLanguageFile and the one-time load from touching path at the same moment, so
// the load sees either the old path or the new one.
struct LanguageFile {
    std::mutex lock;  // guards path until the file is read
    std::filesystem::path path;
    std::once_flag loaded;
    CLangMap map;
};

// As a function-local static it is built on first use, so a call from a library constructor finds
// it ready whatever the order of static initialisation.
LanguageFile& Language() {
    static LanguageFile* file = new LanguageFile;  // never destroyed: threads may translate while the process ends
    return *file;
}

const CLangMap& Texts() {
    LanguageFile& file = Language();
    // call_once makes concurrent first callers wait until the load has finished, so none of them
    // sees a half-filled map.
    std::call_once(file.loaded, [&file] {
        std::lock_guard guard(file.lock);
        // One attempt: a missing or damaged file leaves every text its key.
        if (!file.path.empty()) {
            file.map.LoadFile(file.path.c_str());
        }
    });
    return file.map;
}

}  // namespace

void SetLanguageFile(const std::filesystem::path& path) {
    std::lock_guard guard(Language().lock);
    Language().path = path;
}

const char* LayerText(const char* key) { return Texts().Get(key); }

std::span<const DialogTexts> DialogTextTable() { return kTable; }

// Returns true for a listed id even when some of its controls are missing from the dialog; those
// controls are skipped.
bool TranslateLayerDialog(QWidget* dialog, int id) {
    if (dialog == nullptr) {
        return false;
    }
    for (const DialogTexts& entry : kTable) {
        if (entry.id != id) {
            continue;
        }
        if (entry.caption != nullptr) {
            dialog->setWindowTitle(QString::fromUtf8(LayerText(entry.caption)));
        }
        for (const ControlText& control : entry.controls) {
            if (QWidget* widget = cv::dialogs::ControlById(dialog, control.id)) {
                cv::dialogs::SetControlText(widget, QString::fromUtf8(LayerText(control.key)));
            }
        }
        // Only the first table entry with the id is applied.
        return true;
    }
    return false;
}

}  // namespace cvfob
