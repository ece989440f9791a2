#pragma once
// The texts of the token access layer and of its plug-ins: English keys of
// the language file Language/Token.hib, read once per process on first use,
// and the dialog text table that says which keys a dialog's caption and
// controls show.
#include <filesystem>
#include <span>

class QWidget;

namespace cvfob {

// Where the language file is; set when the library starts, before any text
// is asked for. Later calls change nothing once the file was read.
void SetLanguageFile(const std::filesystem::path& path);

// The text of a key; the key's own pointer when the file has none for it
// (or there is no file); "" for null. Safe from any thread.
const char* LayerText(const char* key);

struct ControlText {
    int id;
    const char* key;
};

// One dialog of the table: its id, the key of its caption (null: the caption
// stays), and its controls.
struct DialogTexts {
    int id;
    const char* caption;
    std::span<const ControlText> controls;
};

// Every dialog with texts, the layer's and its plug-ins'.
std::span<const DialogTexts> DialogTextTable();

// Sets the caption and the control texts (controls found by objectName) of a
// listed dialog; false, leaving it as it is, for an id the table lacks.
bool TranslateLayerDialog(QWidget* dialog, int id);

}  // namespace cvfob
