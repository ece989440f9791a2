#pragma once
// What the option pages share about their controls: finding them by id,
// the hot-key fields the templates hold places for, every edit reported as
// the page's Edited, and a failed write of a setting told to the user.
#include <cstdint>
#include <string>

class QAbstractButton;
class QLineEdit;
class QWidget;

namespace cv::hub {

class GeneralOptions;
class HotKeyField;
class OptionsPage;

QAbstractButton* ButtonOf(QWidget* form, int id);
QLineEdit* EditOf(QWidget* form, int id);
bool IsTicked(QWidget* form, int id);
void SetTicked(QWidget* form, int id, bool ticked);

// Puts a hot-key field in place of the template's line edit with the id
// (same name, same place in its layout); null when the template has none.
HotKeyField* PlaceHotKeyField(QWidget* form, int id);

// Every click of a button, edit of a line and change of a list in the form
// is reported as the page's Edited.
void ReportEdits(QWidget* form, OptionsPage* page);

// True for a setter's success; otherwise tells "STR_CANT_WRITE_REGISTRY"
// (error box) and returns false.
bool StoredOrTold(const GeneralOptions& options, uint32_t error);

// A box's value through its setter: on a failed write the box is put back
// to `shown` and the failure told. True when stored.
bool StoreBox(const GeneralOptions& options, QWidget* form, int id, bool shown, uint32_t (*setter)(bool));

// The text of a line edit, and setting it; a control the form lacks reads as
// empty and is left alone.
std::string ControlText(QWidget* form, int id);
void SetControlText(QWidget* form, int id, const std::string& text);
void EnableControl(QWidget* form, int id, bool on);
void FocusControl(QWidget* form, int id);
// A line edit that takes at most that many decimal digits and nothing else.
void LimitToDigits(QWidget* form, int id, int digits);

}  // namespace cv::hub
