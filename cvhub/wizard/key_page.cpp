/*
 * The key page. It builds the key sources on the page form, using either an injected factory or
 * the key-input group, and wires the key manager button. On Next it hands the sources, the request
 * and the random data choice to KeyPageNext.
 */
#include <QAbstractButton>
#include <QCheckBox>

#include "cvhub/wizard/group_key_sources.h"
#include "cvhub/wizard/wizard_pages.h"

namespace cv::hub {
namespace {

constexpr int kRandomDataBox = 11071;
constexpr int kKeyManagerButton = 3058;

}  // namespace

KeyPage::KeyPage(WizardState& state) : WizardPage(state, 4, state.firstTime ? 1122 : 103) {
    // A factory in the state, set through SetKeySources, replaces the group; otherwise the group
    // is bound to the form.
    sources_ = state_.keySources ? state_.keySources(form()) : MakeGroupKeySources(form());
    if (auto* box = qobject_cast<QCheckBox*>(Control(kRandomDataBox))) box->setChecked(false);
    if (auto* manager = qobject_cast<QAbstractButton*>(Control(kKeyManagerButton))) {
        // Without a key manager runner the button stays disabled, so its handler never calls an
        // empty runner.
        manager->setEnabled(static_cast<bool>(state_.keyManager));
        // A key made there can be chosen at once: the token's list is read again.
        connect(manager, &QAbstractButton::clicked, this, [this] {
            state_.keyManager(this);
            sources_->RefillObjects();
        });
    }
}

KeyPage::~KeyPage() = default;

bool KeyPage::validatePage() {
    auto* box = qobject_cast<QCheckBox*>(Control(kRandomDataBox));
    const bool gather = box != nullptr && box->isChecked();
    // With the box checked but no random data runner set, Next is refused.
    return KeyPageNext(*sources_, request(), gather, [this] { return state_.randomData && state_.randomData(this); });
}

}  // namespace cv::hub
