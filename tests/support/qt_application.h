#pragma once
// Widget tests need one QApplication for the whole test program; it is made
// before the first test and lives until the program ends.
#include <gtest/gtest.h>

#include <QApplication>

namespace cv::testing {

class QtApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "widget-test";
        static char* argv[] = {name, nullptr};
        if (QApplication::instance() == nullptr) application_ = new QApplication(argc, argv);
    }

private:
    QApplication* application_ = nullptr;  // kept to the end: widgets may outlive the tests' scopes
};

inline ::testing::Environment* const kQtApplication = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace cv::testing
