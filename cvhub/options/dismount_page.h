#pragma once
// The dismounting page (template 134): the dismount-all hot key, the idle
// time, the token-removal countdown and the screen lock. Its logic is
// DismountValues and ApplyDismount.
#include "cvhub/mainwnd/hot_key_registrar.h"
#include "cvhub/options/dismount_options.h"
#include "cvhub/options/options_page.h"

namespace cv::hub {

class GeneralOptions;

class DismountPage : public OptionsPage {
    Q_OBJECT
public:
    static constexpr int kTemplate = 134;

    DismountPage(GeneralOptions& options, QWidget* parent);

    bool HasChanges() const override;
    bool Apply() override;

private:
    // Where nothing is registered live, a binding only stores its value.
    class StoredOnly : public HotKeyRegistrar {
    public:
        uint32_t Register(int, uint32_t) override { return kHotKeyOk; }
        void Unregister(int) override {}
    };

    DismountValues Read() const;
    void Show(const DismountValues& values);
    void Clicked(int id);

    GeneralOptions& options_;
    StoredOnly storedOnly_;
    QWidget* form_ = nullptr;
    bool hasDevice_ = false;
    DismountValues shown_;
};

}  // namespace cv::hub
