#pragma once
// Pictures of dialogs, taken by the road tests on an X server of their own,
// in a folder every user may write (the dialogs run as users); the tests
// print the folder.
#include <filesystem>
#include <string>

class QWidget;

namespace cv::system_test {

class Screenshots {
public:
    // A new folder under the temporary folder, named after `prefix`; empty
    // path when none could be made.
    explicit Screenshots(const std::string& prefix);
    const std::filesystem::path& folder() const { return folder_; }
    // Saves the window's picture as <name>.png; false when it cannot.
    bool Take(QWidget* window, const std::string& name) const;

private:
    std::filesystem::path folder_;
};

}  // namespace cv::system_test
