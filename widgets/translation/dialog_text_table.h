#pragma once
// The dialog text table: for every dialog template of the management program,
// the text key of its caption and of each control whose text translation
// sets, in the order they are set. A key is the row's prefix, "_" and
// "CAPTION" or the control's name ("CAP_0020_IDC_STATIC1"); a few controls use
// a plain wording as their key ("OK", "Browse..."), which the language file
// need not hold. Templates are built from this table: each one holds every
// control its row names, with the control id as the control's objectName.
#include <span>
#include <string>

namespace cv::volume {

struct ControlText {
    int controlId;
    const char* name;      // resource name, or the whole key when literal
    bool literal = false;  // the name is the key itself
};

struct DialogTextRow {
    int templateId;
    const char* prefix;  // "CAP_0020"; null for a dialog without caption key
    const char* dialog;  // what the template is
    std::span<const ControlText> controls;

    // prefix + "_CAPTION"; empty without a prefix.
    std::string CaptionKey() const;
    std::string KeyOf(const ControlText& control) const;
};

// Every row, by ascending template id.
std::span<const DialogTextRow> DialogTextRows();
// The row of a template; null when it has none.
const DialogTextRow* FindDialogTextRow(int templateId);

}  // namespace cv::volume
