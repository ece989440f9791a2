/*
 * Saves the header block a restore is about to replace into a new 0600 file beside the image,
 * checks whether any saved header begins with given bytes, and removes a save again. CreateSaved
 * tries numbered names from 1 up with O_EXCL and records the device and inode of the file it
 * makes. RemoveSavedHeader removes only an entry that is still that same file. Saved files are
 * read back only through OpenTrustedEntry, so links and other users' files are passed over.
 */
#include "volume/headerfile/replaced_header.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/base/unique_fd.h"
#include "platform/base/win32_errors.h"
#include "platform/files/file_calls.h"
#include "platform/files/whole_io.h"
#include "volume/image_log.h"

namespace cv::volume::detail {
namespace {

// The umask can clear bits at creation, so fchmod sets this mode again on the open file.
constexpr mode_t kSavedMode = 0600;

uint32_t ErrnoError() { return Win32ErrorFromErrno(errno); }

// A new file of the user's under the first free saved-header name: O_EXCL
// never takes an existing entry (a link included, dangling or not).
uint32_t CreateSaved(const JournalPlace& place, SavedHeader& saved, UniqueFd& out) {
    // Example: with the first two names taken, the third try makes "<image>.old-header-3.bcp";
    // once every number up to kMostSavedHeaders is taken, file exists is returned.
    for (int number = 1; number <= kMostSavedHeaders; ++number) {
        saved.name = SavedHeaderName(place.imageName, number);
        out.Reset(::openat(place.folder.get(), saved.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           kSavedMode));
        if (out.valid()) {
            struct stat info {};
            // Whatever the umask: no one else may read a header.
            if (::fchmod(out.get(), kSavedMode) != 0 || ::fstat(out.get(), &info) != 0) {
                const uint32_t error = ErrnoError();
                out.Reset();
                ::unlinkat(place.folder.get(), saved.name.c_str(), 0);
                return error;
            }
            // Device and inode let RemoveSavedHeader tell this file from one put at the name
            // later.
            saved.device = info.st_dev;
            saved.inode = info.st_ino;
            return win32::kSuccess;
        }
        // Only a taken name moves on to the next number; any other open error ends the search.
        if (errno != EEXIST) return ErrnoError();
    }
    return win32::kFileExists;
}

// The first bytes of a regular file of one of the owners, never through a link.
bool ReadStart(int folder, const std::string& name, std::span<uint8_t> start, uid_t user, uid_t imageOwner) {
    const uid_t owners[] = {user, imageOwner};
    UniqueFd fd;
    // The trusted open and the read must both succeed; either failure counts as no match.
    return OpenTrustedEntry(folder, name, owners, false, fd) == win32::kSuccess &&
           files::ReadAllAt(fd.get(), start, 0) == win32::kSuccess;
}

}  // namespace

std::string SavedHeaderName(std::string_view imageName, int number) {
    std::string name = std::string(imageName) + kSavedHeaderInfix;
    // Number 1 takes no dash: "disk.img" gives "disk.img.old-header.bcp", and 2 gives
    // "disk.img.old-header-2.bcp".
    if (number > 1) name += "-" + std::to_string(number);
    return name + kSavedHeaderExtension;
}

std::optional<int> ParseSavedHeaderName(std::string_view imageName, std::string_view entry) {
    const std::string_view infix = kSavedHeaderInfix, extension = kSavedHeaderExtension;
    if (!entry.starts_with(imageName) || !entry.ends_with(extension)) return std::nullopt;
    std::string_view rest = entry.substr(imageName.size());
    // The length check ensures the infix and extension do not overlap before the middle is cut
    // out.
    if (!rest.starts_with(infix) || rest.size() < infix.size() + extension.size()) return std::nullopt;
    rest = rest.substr(infix.size(), rest.size() - infix.size() - extension.size());
    // An empty middle is number 1, the spelling SavedHeaderName uses for it.
    if (rest.empty()) return 1;
    // A zero after the dash is refused so each number has one spelling; "-1" passes here but fails
    // the number < 2 check.
    if (rest.size() < 2 || rest.front() != '-' || rest[1] == '0') return std::nullopt;
    int number = 0;
    const auto [end, error] = std::from_chars(rest.data() + 1, rest.data() + rest.size(), number);
    if (error != std::errc() || end != rest.data() + rest.size() || number < 2) return std::nullopt;
    return number;
}

uint32_t SaveReplacedHeader(const JournalPlace& place, std::span<const uint8_t> block, SavedHeader& saved) {
    UniqueFd fd;
    uint32_t error = CreateSaved(place, saved, fd);
    if (error != win32::kSuccess) {
        CV_LOG(ImageLogger(), "The header to be replaced cannot be saved beside the image: %u\n", error);
        return error;
    }
    error = files::WriteAllAt(fd.get(), block, 0);
    // fsync runs only after a full write, so the first error is the one kept.
    if (error == win32::kSuccess && files::CurrentFileCalls().fsync(fd.get()) != 0) error = ErrnoError();
    fd.Reset();
    // The name must last as well before the image is written.
    if (error == win32::kSuccess) error = SyncFolder(place.folder.get());
    if (error != win32::kSuccess) {
        CV_LOG(ImageLogger(), "The header to be replaced cannot be written to '%s': %u\n", saved.name.c_str(), error);
        // The file is removed only while the name still holds the file made above, so a failed
        // save leaves no saved header.
        RemoveSavedHeader(place, saved);
    }
    return error;
}

bool SavedHeaderBeginsWith(const JournalPlace& place, std::span<const uint8_t> start, uid_t imageOwner) {
    // The listing takes its own descriptor of the folder, and a failure to open it reads as no
    // match.
    DIR* listing = ::fdopendir(::openat(place.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (listing == nullptr) return false;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        // Names are gathered and the listing closed before any candidate is opened.
        if (ParseSavedHeaderName(place.imageName, entry->d_name)) names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    std::vector<uint8_t> bytes(start.size());
    return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
        // Stops at the first saved header whose first bytes equal start; one buffer serves every
        // candidate.
        return ReadStart(place.folder.get(), name, bytes, OpeningUser(), imageOwner) &&
               std::equal(bytes.begin(), bytes.end(), start.begin());
    });
}

void RemoveSavedHeader(const JournalPlace& place, const SavedHeader& saved) {
    struct stat entry {};
    // Nothing is removed when the name is gone or now holds a different file.
    if (::fstatat(place.folder.get(), saved.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
        entry.st_dev != saved.device || entry.st_ino != saved.inode) {
        return;
    }
    // RemoveEntry syncs the folder as well; its result is not passed on.
    RemoveEntry(place.folder.get(), saved.name);
}

}  // namespace cv::volume::detail
