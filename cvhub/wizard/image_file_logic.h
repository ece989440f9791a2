#pragma once
// The image file page without widgets: the proposed name, the default
// extension, and what a chosen path allows.
#include <cstdint>
#include <string>

namespace cv::hub {

// The folder new images go to when the user has made none yet: $HOME when
// it is an absolute path, else "/".
std::string HomeFolder();

// "<folder>/Image<N>.grd" for the first N from 1 under which nothing exists
// (a file, folder or link, readable or not, in use or not); empty when every
// number up to 4294967294 is taken.
std::string DefaultImageName(const std::string& folder);

// Appends ".grd" to a name without an extension (no "." after the last "/"),
// unless it is the very name the extension was last appended to: a user who
// removes the extension and leaves the field again keeps the name as typed.
// An empty name stays empty.
class DefaultExtension {
public:
    std::string Apply(const std::string& name);

private:
    std::string lastAppended_;
};

// What the page's Next finds at the chosen path.
enum class ImageFileStatus {
    kAvailable,  // a new file can be made there (the test file was made and removed)
    kExists,     // a regular file of the user's that may be overwritten
    kNoFolder,   // a folder of the path is missing
    kError,      // anything else: error holds the Win32 error for the box
};

struct ImageFileCheck {
    ImageFileStatus status = ImageFileStatus::kError;
    uint32_t error = 0;
};

// Creates a test file exclusively (mode 0600, never through a link) and
// removes it again. An existing entry counts as kExists only when it is a
// regular file that can be opened for writing and that no disk keeps in use;
// a folder, a link, a FIFO or device, an image that is mounted or a file the
// user may not write is an error.
ImageFileCheck CheckImageFile(const std::string& path);

// Creates every missing folder before the file name, private to the user
// (mode 0700); false with the Win32 error otherwise.
bool CreateImageFolders(const std::string& path, uint32_t& error);

}  // namespace cv::hub
