#pragma once
// Answers the layer's dialogs as a user would, in tests: finds the dialog or
// box on top, fills its edits and presses its buttons by objectName (OK "1",
// Cancel "2", also on the layer's message boxes).
#include <QString>

class QWidget;

namespace cvfob::testing {

// The modal dialog or box on top; null when none is open.
QWidget* TopDialog();

// "none"; for a box "box <icon number> <caption>: <text>" with line breaks
// shown as "|"; for a dialog "<objectName> <caption>".
QString Describe(QWidget* dialog);

// Types text into the edit of that id; false when the dialog has none.
bool Fill(QWidget* dialog, int editId, const QString& text);
// Clicks the button of that id; false when the dialog has none.
bool Press(QWidget* dialog, int buttonId);
// "<id>=<text>" of every edit the dialog shows, in id order, space-separated.
QString Edits(QWidget* dialog);

}  // namespace cvfob::testing
