// The layer's texts: every key the layer shows is in the English language
// file.
#include <gtest/gtest.h>

#include "cvfob/layer_messages.h"
#include "cvfob/layer_texts.h"
#include "cvfob/status_texts.h"
#include "rtlib/lang_map.h"
#include "tests/support/build_paths.h"

namespace cvfob {
namespace {

// Each caption and control key of every dialog, each status text and each message key must resolve
// in Token.hib. A failure streams the id or key so the missing entry can be found.
TEST(LayerTexts, EveryKeyTheLayerShowsIsInTheEnglishFile) {
    CLangMap english;
    // LoadFile returns 0 on success.
    ASSERT_EQ(english.LoadFile((cv::testing::DistDir() + "/Language/Token.hib").c_str()), 0);
    const auto present = [&](const char* key) { return english.Find(key) != nullptr; };
    for (const DialogTexts& dialog : DialogTextTable()) {
        EXPECT_TRUE(present(dialog.caption)) << dialog.id;
        for (const ControlText& control : dialog.controls) EXPECT_TRUE(present(control.key)) << control.key;
    }
    // Every value from CVT_ERROR through CVT_LIBRARY_EXCEPTION is tried, including any that have
    // no text of their own.
    for (CvtStatus status = CVT_ERROR; status <= CVT_LIBRARY_EXCEPTION; ++status) {
        EXPECT_TRUE(present(StatusText(status))) << status;
    }
    for (const char* key : kMessageKeys) EXPECT_TRUE(present(key)) << key;
}

}  // namespace
}  // namespace cvfob
