#pragma once
// Tests of the management program that need Qt's event loop: one
// application object for the test program (a QCoreApplication unless the
// test made another), and a bounded wait that keeps the loop turning.
#include <QCoreApplication>

#include <chrono>
#include <thread>

namespace cv::hub::testing {

inline QCoreApplication& CoreApplication() {
    if (QCoreApplication* existing = QCoreApplication::instance()) return *existing;
    static int argc = 1;
    static char name[] = "cvhub-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = new QCoreApplication(argc, argv);
    return *application;
}

// Runs the event loop until the condition holds; false when it still does
// not after `seconds`.
template <typename Condition>
bool SpinUntil(Condition condition, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace cv::hub::testing
