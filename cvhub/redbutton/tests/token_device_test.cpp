// The configured token device as the watcher opens it: the device, its token
// list and its change event all come from the one token layer the keys use,
// so a layer installed in place of the program folder's serves the watcher
// whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "cvhub/redbutton/desktop_red_button.h"
#include "tests/support/scoped_state_root.h"
#include "tests/support/token_stand_in.h"
#include "volume/settings/key_path_settings.h"

namespace cv::hub {
namespace {

class TokenDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "only root may choose the machine's token plug-in";
        CvtDeviceInfo device{};
        std::strcpy(device.fileName, "stand-in.so");
        ASSERT_EQ(volume::SetKeyPathSettings(&device, nullptr, 0), 0u);
    }

    test::ScopedStateRoot root_;
    volume::testing::TokenStandIn layer_;
};

TEST_F(TokenDeviceTest, ChangeEventComesFromTheLayerOfTheDevice) {
    layer_.state().tokens = {"TokA", "TokB"};
    const std::unique_ptr<WatchedTokenDevice> device = OpenConfiguredTokenDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->Tokens(), (std::vector<std::string>{"TokA", "TokB"}));
    EXPECT_NE(device->CreateChangeEvent(), nullptr);
    EXPECT_EQ(layer_.state().events, 1);
    EXPECT_EQ(layer_.state().eventPlugin, "stand-in.so");
}

TEST_F(TokenDeviceTest, NoDeviceWhenThePluginDoesNotOpen) {
    layer_.state().device = false;
    EXPECT_EQ(OpenConfiguredTokenDevice(), nullptr);
    EXPECT_EQ(layer_.state().events, 0);
}

}  // namespace
}  // namespace cv::hub
