#pragma once
// Reading and setting the controls of an option page's template by id; a
// control the template lacks reads as empty or clear and is left alone. Also
// what the pages share about their controls: the hot-key fields the
// templates hold places for, every edit reported as the page's Edited, and a
// failed write of a setting told to the user.
#include <cstdint>
#include <string>

#include "platform/dialogs/dialog_template.h"

class QWidget;

namespace cv::hub {

class HotKeyField;
class OptionsPage;

template <typename Control>
Control* FindControl(QWidget* form, int id) {
    return qobject_cast<Control*>(dialogs::ControlById(form, id));
}

bool IsControlChecked(QWidget* form, int id);
void SetControlChecked(QWidget* form, int id, bool on);
// The text of a line edit.
std::string ControlText(QWidget* form, int id);
void SetControlText(QWidget* form, int id, const std::string& text);
void EnableControl(QWidget* form, int id, bool on);
void FocusControl(QWidget* form, int id);
// A line edit that takes at most that many decimal digits and nothing else.
void LimitToDigits(QWidget* form, int id, int digits);

// Puts a hot-key field in place of the template's line edit with the id
// (same name, same place in its layout); null when the template has none.
HotKeyField* PlaceHotKeyField(QWidget* form, int id);

// Every click of a button and edit of a line in the form is reported as the
// page's Edited.
void ReportEdits(QWidget* form, OptionsPage* page);

// A box's value through its setter: on a failed write the box is put back
// to `shown` and the failure told. True when stored.
bool StoreBox(QWidget* form, int id, bool shown, uint32_t (*setter)(bool));

}  // namespace cv::hub
