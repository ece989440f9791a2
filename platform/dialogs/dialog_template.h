#pragma once
// Dialog templates and their controls. A template is a Qt Designer file
// whose top widget's objectName is the template id and each control's the
// control id, in decimal ("381"; "1095"; OK "1", Cancel "2", Help "9"),
// unique within the template. Templates ship as Qt resources
// ":/templates/<id>.ui", added by the library of each dialog.
#include <QString>

class QWidget;

namespace cv::dialogs {

// The objectName of a template or control id.
QString IdName(int id);
// The id in a widget's objectName; -1 when it holds none.
int WidgetId(const QWidget* widget);

// Creates the widgets of template id as a child of parent (a window when
// parent is null); null when the program has no such template.
QWidget* LoadDialogTemplate(int id, QWidget* parent = nullptr);
// The same from the Designer file at path, for templates that a plug-in
// keeps apart from the program's own (the ids of the two may be the same);
// null unless the file holds template id.
QWidget* LoadDialogTemplateFile(const QString& path, int id, QWidget* parent = nullptr);
// Marks a widget made in code as the top widget of template id.
void MarkAsTemplate(QWidget* widget, int id);

// The control with the id in the dialog (at any depth, but not inside another
// template or window placed in it); null when the dialog has none.
QWidget* ControlById(QWidget* dialog, int id);

// Sets what a control shows as its text: a group box's title, the text of a
// label, button or edit field, else its window title.
void SetControlText(QWidget* control, const QString& text);

}  // namespace cv::dialogs
