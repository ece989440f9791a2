// Pages not built yet: each shows nothing and has nothing to apply.
#include "cvhub/options/options_page.h"
#include "cvhub/options/page_factories.h"

namespace cv::hub {
namespace {

class NothingChangedPage : public OptionsPage {
public:
    using OptionsPage::OptionsPage;
    bool HasChanges() const override { return false; }
    bool Apply() override { return true; }
};

}  // namespace

std::unique_ptr<OptionsPage> MakeGeneralPage(GeneralOptions&, QWidget* parent) {
    return std::make_unique<NothingChangedPage>(parent);
}
std::unique_ptr<OptionsPage> MakeKeySourcesPage(GeneralOptions&, QWidget* parent) {
    return std::make_unique<NothingChangedPage>(parent);
}
std::unique_ptr<OptionsPage> MakeDecoyPage(GeneralOptions&, QWidget* parent) {
    return std::make_unique<NothingChangedPage>(parent);
}

}  // namespace cv::hub
