/*
 * Makes a new folder under the system temporary folder, opens it to every user with the sticky bit
 * set, and saves grabbed window pictures into it as PNG files.
 */
#include "tests/system/screenshots.h"

#include <stdlib.h>

#include <QPixmap>
#include <QString>
#include <QWidget>

namespace cv::system_test {

namespace fs = std::filesystem;

Screenshots::Screenshots(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + ".XXXXXX")).string();
    // mkdtemp fills in the XXXXXX in place; on failure folder_ stays empty, so every later Take
    // returns false.
    if (::mkdtemp(pattern.data()) == nullptr) return;
    folder_ = pattern;
    fs::permissions(folder_, fs::perms(01777));
}

bool Screenshots::Take(QWidget* window, const std::string& name) const {
    return !folder_.empty() && window != nullptr &&
           window->grab().save(QString::fromStdString((folder_ / (name + ".png")).string()));
}

}  // namespace cv::system_test
