#pragma once
// Reading and setting the controls of an option page's template by id; a
// control the template lacks reads as empty or clear and is left alone.
#include <string>

#include "platform/dialogs/dialog_template.h"

class QWidget;

namespace cv::hub {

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

}  // namespace cv::hub
