#pragma once
// A page of the header wizards: one dialog template, translated with its id,
// under the wizard's header title and the page's subtitle; with the new
// interface painted over texture 364 with white static texts, with the old
// one showing the wizard's side picture where the template has room for it.
#include <QString>
#include <QWizardPage>

#include <functional>

#include "cvhub/dialogs/program_qtext.h"

class QLineEdit;

namespace cv::hub {

class HeaderWizardPage : public QWizardPage {
public:
    HeaderWizardPage(int templateId, const char* headerTitleKey, const char* subtitleKey, const char* sidePicture);

    QWidget* Control(int id) const;
    // The page's form, loaded from its template: where its controls are found by id.
    QWidget* Form() const { return template_; }
    template <typename T>
    T* Control(int id) const {
        return qobject_cast<T*>(Control(id));
    }
    // A line edit's text; empty without the edit.
    QString EditText(int id) const;
    // A radio button's state; true without the button (the first choice).
    bool Chosen(int id) const;
    // A list's selected text; empty when nothing is selected.
    QString SelectedText(int id) const;
    // The choice between a file (the radio `fileRadio` with the path edit
    // 1059 and its browse button 1056, which calls `browse` with the edit)
    // and `other` (an edit or a list): each is enabled with its choice, and
    // every change re-evaluates Next. False when the template lacks one.
    bool BindFileChoice(int fileRadio, int other, std::function<void(QLineEdit*)> browse);
    // Next is offered while this holds (always when unset).
    void SetCompleteRule(std::function<bool()> rule) { complete_ = std::move(rule); }
    bool isComplete() const override { return !complete_ || complete_(); }
    // Runs each time the page is entered going forward.
    void SetEnterAction(std::function<void()> action) { enter_ = std::move(action); }
    // Decides whether Next leaves the page (always when unset).
    void SetLeaveRule(std::function<bool()> rule) { leave_ = std::move(rule); }
    void initializePage() override {
        if (enter_) enter_();
    }
    bool validatePage() override { return !leave_ || leave_(); }
    // Tells the wizard to evaluate the rule again.
    void Changed() { emit completeChanged(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* template_ = nullptr;
    std::function<bool()> complete_;
    std::function<void()> enter_;
    std::function<bool()> leave_;
};

// A summary's language text with its two "%s" replaced by first and second;
// a translation with other conversions gives way to the English text.
QString FormatText(const char* key, const QString& first, const QString& second);
// The same for a text with one "%s".
QString FormatText(const char* key, const QString& only);

}  // namespace cv::hub
