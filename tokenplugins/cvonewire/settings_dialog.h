#pragma once
// The settings dialog of the 1-Wire plug-in (template 17432, kept in the
// resource library CvonewireRes.so as ":/tokens/onewire/17432.ui"): the
// adapter type as radio buttons 101 (parallel), 102 (DS9097U), 103
// (DS9097E), the port in combo box 100, the line test on button 104.
#include <functional>

#include "cvfob/cvt_types.h"
#include "tokenplugins/cvonewire/plugin_state.h"

namespace cvt::onewire {

inline constexpr int kSettingsDialogId = 17432;
inline constexpr const char* kSettingsTemplate = ":/tokens/onewire/17432.ui";
inline constexpr const char* kDisplayName = "1-Wire";

// Whether a key answers on the line with these settings.
using LineTest = std::function<bool(const AdapterSettings& settings)>;

// CVT_Settings: 0 with the new 8-byte block (and the plug-in's settings
// changed) on OK, 1 on Cancel, 4 without a place for the block, 2 when the
// dialog cannot be shown (no QApplication, not its thread, or no template).
CvtStatus RunSettingsDialog(void* parent, const void* settings, int size, void* newSettings, int* newSize,
                            const LineTest& test);

}  // namespace cvt::onewire
