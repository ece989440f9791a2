#pragma once
// For test programs that need a real X11 display: an X server of the
// program's own (Xvfb) and the application on it, named as the management
// program (a tray host finds the program's icon by that name). Ready() is
// false where the machine has no Xvfb.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <memory>
#include <string>

#include "cvhub/testing/virtual_display.h"

namespace cv::hub::testing {

class X11ApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        display_ = std::make_unique<VirtualDisplay>();
        if (display_->display().empty()) return;
        ::setenv("DISPLAY", display_->display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "cvhub";
        static char* argv[] = {name, nullptr};
        application_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override {
        application_.reset();
        display_.reset();
    }
    static bool Ready() { return QApplication::instance() != nullptr; }
    // ":N" of the server; empty when there is none.
    static std::string Display() { return Ready() ? std::getenv("DISPLAY") : ""; }

private:
    std::unique_ptr<VirtualDisplay> display_;
    std::unique_ptr<QApplication> application_;
};

// Runs xdotool with its arguments on the test's display; whether it succeeded.
inline bool Xdotool(const std::string& arguments) {
    return std::system(("DISPLAY=" + X11ApplicationEnvironment::Display() + " xdotool " + arguments).c_str()) == 0;
}

inline ::testing::Environment* const kX11Application =
    ::testing::AddGlobalTestEnvironment(new X11ApplicationEnvironment);

}  // namespace cv::hub::testing
