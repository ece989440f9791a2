/*
 * Loads Qt Designer templates by id, either from resources or from a path, and keeps the result
 * only when its top widget's objectName parses to that id. The kept widget also gets a dynamic
 * property, so later lookups can tell templates apart. ControlById walks child widgets depth-first
 * by objectName and does not descend into windows or other marked templates. SetControlText picks
 * whichever property the control displays.
 */
#include "platform/dialogs/dialog_template.h"

#include <QFile>
#include <QGroupBox>
#include <QMetaProperty>
#include <QUiLoader>
#include <QWidget>

namespace cv::dialogs {
namespace {

// Dynamic property naming a template's top widget.
constexpr const char* kTemplateProperty = "cvTemplateId";

// A nested template is recognised only by the property MarkAsTemplate set. FindControl tests
// children only, never the widget it starts from, so the dialog's own mark does not stop its
// search.
bool IsOtherTemplateOrWindow(const QWidget* widget) {
    return widget->isWindow() || widget->property(kTemplateProperty).isValid();
}

// Pre-order over children(): a widget is compared before its descendants. A match in an earlier
// child's subtree therefore wins over a later sibling with the same name.
QWidget* FindControl(QWidget* parent, const QString& name) {
    for (QObject* child : parent->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget == nullptr || IsOtherTemplateOrWindow(widget)) continue;
        if (widget->objectName() == name) return widget;
        if (QWidget* found = FindControl(widget, name)) return found;
    }
    return nullptr;
}

// The index and writability checks come first because setProperty on an undeclared name adds a
// dynamic property and returns false. A false result here tells the caller to try the next
// property.
bool SetWritableProperty(QWidget* control, const char* name, const QString& text) {
    const int index = control->metaObject()->indexOfProperty(name);
    return index >= 0 && control->metaObject()->property(index).isWritable() && control->setProperty(name, text);
}

}  // namespace

QString IdName(int id) { return QString::number(id); }

int WidgetId(const QWidget* widget) {
    bool ok = false;
    // toInt fails on an empty or non-decimal name, so "" or "okButton" gives -1, as does a null
    // widget.
    const int id = widget != nullptr ? widget->objectName().toInt(&ok) : -1;
    return ok ? id : -1;
}

QWidget* LoadDialogTemplate(int id, QWidget* parent) {
    return LoadDialogTemplateFile(QStringLiteral(":/templates/%1.ui").arg(id), id, parent);
}

QWidget* LoadDialogTemplateFile(const QString& path, int id, QWidget* parent) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return nullptr;
    QUiLoader loader;
    QWidget* widget = loader.load(&file, parent);
    if (widget == nullptr) return nullptr;
    // A file whose top widget names another id is refused: 7003.ui naming 7004 is deleted and null
    // is returned.
    if (WidgetId(widget) != id) {
        delete widget;
        return nullptr;
    }
    // The objectName already matches here. The mark adds the property that makes FindControl skip
    // this widget once it is placed inside another template.
    MarkAsTemplate(widget, id);
    return widget;
}

void MarkAsTemplate(QWidget* widget, int id) {
    widget->setObjectName(IdName(id));
    widget->setProperty(kTemplateProperty, id);
}

QWidget* ControlById(QWidget* dialog, int id) { return dialog != nullptr ? FindControl(dialog, IdName(id)) : nullptr; }

void SetControlText(QWidget* control, const QString& text) {
    if (auto* group = qobject_cast<QGroupBox*>(control)) {
        group->setTitle(text);
        return;
    }
    // "text" serves labels, buttons, check boxes and line edits, and QPlainTextEdit takes
    // "plainText". A widget with neither falls through to its window title.
    if (SetWritableProperty(control, "text", text) || SetWritableProperty(control, "plainText", text)) return;
    control->setWindowTitle(text);
}

}  // namespace cv::dialogs
