#pragma once
// One page of the options sheet. The sheet makes a page the first time it is
// shown, asks it whether its controls differ from what it showed when made
// (enabling Apply), and applies the made pages in order on Apply and OK.
#include <QWidget>

#include <initializer_list>

namespace cv::hub {

class GeneralOptions;

// The note a page shows above its controls when some of them store values of
// the machine's settings that this user may not write.
inline constexpr const char* kRootOnlyNoteName = "rootOnlyNote";

class OptionsPage : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    // True while a control differs from what the page showed when made.
    virtual bool HasChanges() const = 0;
    // Stores the page's values and does what they need. False: refused, the
    // page already told the user why; the sheet makes it current and stays.
    virtual bool Apply() = 0;

    // With the new interface: the page paints header picture headerId over
    // texture 331 and its static texts take the white brush.
    void DressHeader(int headerId);

signals:
    // Any click or edit of a control: the sheet asks HasChanges again.
    void Edited();

protected:
    void paintEvent(QPaintEvent* event) override;

    // Loads the page's template into the page, fills the page with it and
    // translates it; null when the program has no such template.
    QWidget* LoadTemplate(int templateId);

    // Where this user may not write the machine's settings: the controls of
    // the form that store them (all of the form when none is named) are
    // disabled for good, and a note above them says why, so nothing is
    // refused at Apply one box at a time.
    void LockMachineControls(const GeneralOptions& options, QWidget* form, std::initializer_list<int> ids = {});

private:
    int headerId_ = 0;  // none: the style's background
};

}  // namespace cv::hub
