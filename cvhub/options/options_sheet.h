#pragma once
// The options sheet: a tab per page of its table, OK, Cancel, Apply (12321)
// and Help (9). A page is made the first time it is shown, so a page never
// visited neither applies nor starts anything. Apply and OK apply the made
// pages in order and stop at the first that refuses, which becomes current.
#include <QDialog>
#include <memory>
#include <vector>

#include "cvhub/options/general_options.h"
#include "cvhub/options/options_page_table.h"
#include "cvhub/panel/options_run.h"

class QPushButton;
class QTabWidget;

namespace cv::hub {

class OptionsSheetDialog : public QDialog {
    Q_OBJECT
public:
    OptionsSheetDialog(GeneralOptions& options, std::vector<OptionsPageEntry> table, int startPage,
                       QWidget* parent = nullptr);

    // Applies the made pages in order; false at the first refusal, whose page
    // is then current.
    bool ApplyPages();
    // The page at index once made, else null.
    OptionsPage* Page(int index) const;
    QTabWidget* Tabs() const { return tabs_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void MakePage(int index);
    void UpdateApply();
    void ShowHelp(bool f1);

    GeneralOptions& options_;
    std::vector<OptionsPageEntry> table_;
    std::vector<OptionsPage*> pages_;
    QTabWidget* tabs_ = nullptr;
    QPushButton* apply_ = nullptr;
};

// The sheet as the control panel runs it.
class COptionsSheet : public OptionsSheet {
public:
    explicit COptionsSheet(OptionsServices services);

    void Run(QWidget* owner, int commandId) override;
    bool RunAgain() const override { return options_.decoyPage; }
    bool RebootRequired() const override { return options_.rebootRequired; }

    GeneralOptions& Options() { return options_; }

private:
    GeneralOptions options_;
};

}  // namespace cv::hub
