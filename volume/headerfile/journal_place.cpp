/*
 * Finds the folder holding an open image, keeps it as a descriptor, and builds, parses and lists
 * journal names in it. It also opens, clears or removes the folder's entries by who owns them.
 * LocateJournal fills the JournalPlace that JournalName and FindJournals work on. LookAtEntry
 * decides trust without following links, and OpenTrustedEntry repeats the check on the opened
 * file, so an entry swapped in between is refused. Failures are returned as Win32 codes mapped
 * from errno.
 */
#include "volume/headerfile/journal_place.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <string_view>

#include "platform/base/last_error.h"
#include "platform/base/text.h"
#include "platform/base/thread_identity.h"
#include "platform/base/win32_errors.h"
#include "platform/files/file_calls.h"
#include "volume/headerfile/header_journal.h"

namespace cv::volume::detail {
namespace {

// A /proc/self/fd link of an unlinked file ends with this mark, so LocateJournal refuses such an
// image.
constexpr std::string_view kDeletedMark = " (deleted)";
// Sixteen hex digits, so NewJournalTag draws half as many random bytes.
constexpr size_t kTagDigits = 16;
// The longest a journal's name grows past the image's: the infix, a uid of
// 10 digits, a dot, the tag and the temporary suffix.
constexpr size_t kLongestSuffix =
    std::string_view(kJournalInfix).size() + 10 + 1 + kTagDigits + std::string_view(kJournalTemporarySuffix).size();

// Only lowercase digits count; empty text passes here, so IsJournalTag checks the length as well.
bool IsHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

// No temporary suffix is added here; ParseJournalName reads the uid back from the digits before
// the dot.
std::string JournalPlace::JournalName(uid_t writer, std::string_view tag) const {
    return imageName + kJournalInfix + std::to_string(writer) + "." + std::string(tag);
}

std::optional<JournalName> ParseJournalName(std::string_view imageName, std::string_view entry) {
    const std::string_view infix = kJournalInfix;
    // The image name must be followed directly by the infix; any other entry beside the image is
    // not a journal.
    if (!entry.starts_with(imageName) || !entry.substr(imageName.size()).starts_with(infix)) return std::nullopt;
    std::string_view rest = entry.substr(imageName.size() + infix.size());
    JournalName out;
    // The temporary suffix is stripped first, so the tag check sees only the hex digits.
    out.temporary = rest.ends_with(kJournalTemporarySuffix);
    if (out.temporary) rest.remove_suffix(std::string_view(kJournalTemporarySuffix).size());
    // The first dot splits uid from tag; a further dot falls into the tag and fails the 16-digit
    // check.
    const size_t dot = rest.find('.');
    if (dot == std::string_view::npos || !IsJournalTag(rest.substr(dot + 1))) {
        return std::nullopt;
    }
    const std::string_view digits = rest.substr(0, dot);
    uint64_t writer = 0;
    // Parsed into 64 bits so a value past uid_t's range is caught by the explicit bound below
    // rather than wrapping.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), writer);
    // One spelling per uid: no sign, no leading zero.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        (digits.size() > 1 && digits.front() == '0') || writer > std::numeric_limits<uid_t>::max()) {
        // Example: "", "+5", "1000x" and "01000" all end here, while "0" alone passes as root.
        return std::nullopt;
    }
    out.writer = uid_t(writer);
    // The whole entry is kept, temporary suffix included, so it can be opened or removed by this
    // name.
    out.name = std::string(entry);
    return out;
}

std::vector<JournalName> FindJournals(const JournalPlace& place, std::span<const uid_t> writers) {
    std::vector<JournalName> found;
    // A descriptor of its own: the listing moves and closes it.
    DIR* listing = ::fdopendir(::openat(place.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A failed openat gives -1, which fdopendir rejects too, so either failure yields an empty
    // list.
    if (listing == nullptr) return found;
    while (const dirent* entry = ::readdir(listing)) {
        std::optional<JournalName> name = ParseJournalName(place.imageName, entry->d_name);
        // Journals of writers not given are dropped here, before anything of theirs is opened.
        if (name && std::find(writers.begin(), writers.end(), name->writer) != writers.end()) {
            found.push_back(std::move(*name));
        }
    }
    ::closedir(listing);
    // readdir order is unspecified; sorting by name makes the result the same on every run.
    std::sort(found.begin(), found.end(), [](const JournalName& a, const JournalName& b) { return a.name < b.name; });
    return found;
}

bool IsJournalTag(std::string_view text) { return text.size() == kTagDigits && IsHex(text); }

std::string NewJournalTag() {
    uint8_t bytes[kTagDigits / 2];
    // A failed or short read returns the empty string, which IsJournalTag rejects.
    if (::getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) return {};
    return LowerHex(bytes);
}

uid_t OpeningUser() { return ThreadFileSystemUid(); }

std::vector<uid_t> ImageOwners(int imageFd) {
    // Root is always first; the owner is added only when fstat succeeds and is not root, so no uid
    // appears twice.
    std::vector<uid_t> owners{0};
    struct stat image {};
    if (::fstat(imageFd, &image) == 0 && image.st_uid != 0) owners.push_back(image.st_uid);
    return owners;
}

namespace {

// A link seen through AT_SYMLINK_NOFOLLOW is not S_ISREG, so it fails here whoever owns it.
bool IsTrusted(const struct stat& info, std::span<const uid_t> owners) {
    return S_ISREG(info.st_mode) && std::find(owners.begin(), owners.end(), info.st_uid) != owners.end();
}

}  // namespace

EntryTrust LookAtEntry(int folderFd, const std::string& name, std::span<const uid_t> owners, uid_t* owner) {
    struct stat entry {};
    // Any fstatat failure, not only ENOENT, reads as absent.
    if (::fstatat(folderFd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return EntryTrust::kAbsent;
    // The owner is filled in for ignored entries too, so a caller can tell whose the entry is.
    if (owner != nullptr) *owner = entry.st_uid;
    return IsTrusted(entry, owners) ? EntryTrust::kTrusted : EntryTrust::kIgnored;
}

uint32_t OpenTrustedEntry(int folderFd, const std::string& name, std::span<const uid_t> owners, bool write,
                          UniqueFd& out) {
    // Whose the entry is decides before anything is opened: nothing of
    // another user's is ever opened, and no FIFO or device either.
    if (LookAtEntry(folderFd, name, owners) != EntryTrust::kTrusted) return win32::kFileNotFound;
    // O_NONBLOCK keeps a FIFO swapped in after the look from blocking the open; O_NOFOLLOW makes a
    // swapped-in link fail with ELOOP.
    const int flags = (write ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    UniqueFd fd(::openat(folderFd, name.c_str(), flags));
    // ENOENT or ELOOP means the entry vanished or became a link since the look, and is reported as
    // no file.
    if (!fd.valid()) return errno == ENOENT || errno == ELOOP ? win32::kFileNotFound : Win32ErrorFromErrno(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return Win32ErrorFromErrno(errno);
    if (!IsTrusted(info, owners)) return win32::kFileNotFound;  // replaced since
    out = std::move(fd);
    return win32::kSuccess;
}

uint32_t ClearUntrustedEntry(int folderFd, const std::string& name, std::span<const uid_t> owners) {
    // Absent and trusted entries stay; only an ignored one is removed.
    if (LookAtEntry(folderFd, name, owners) != EntryTrust::kIgnored) return win32::kSuccess;
    // ENOENT counts as done: the entry went away between the look and the unlink.
    if (::unlinkat(folderFd, name.c_str(), 0) == 0 || errno == ENOENT) return win32::kSuccess;
    // Not the caller's to remove (sticky folder, no write access), or a folder.
    if (errno == EPERM || errno == EACCES || errno == EISDIR) return win32::kFileExists;
    return Win32ErrorFromErrno(errno);
}

uint32_t LocateJournal(int imageFd, JournalPlace& out) {
    struct stat image {};
    if (::fstat(imageFd, &image) != 0) return Win32ErrorFromErrno(errno);
    // An image that is no regular file, such as a folder, is refused before any path lookup.
    if (!S_ISREG(image.st_mode)) return win32::kAccessDenied;
    // The kernel's name of the open file: the path it was opened by, links resolved.
    char path[PATH_MAX + 1];
    const std::string self = "/proc/self/fd/" + std::to_string(imageFd);
    // readlink writes no terminator, so the returned length alone bounds the view below.
    const ssize_t length = ::readlink(self.c_str(), path, PATH_MAX);
    if (length <= 0) return Win32ErrorFromErrno(length < 0 ? errno : ENOENT);
    const std::string_view name(path, size_t(length));
    const size_t slash = name.rfind('/');
    // A relative name or a deleted file gives no folder to put a journal in.
    if (name.front() != '/' || slash == std::string_view::npos || name.ends_with(kDeletedMark)) {
        return win32::kFileNotFound;
    }
    // Example: for "/disk.img" the slash is at 0, so the folder is "/" and the name "disk.img".
    const std::string folderPath(slash == 0 ? std::string_view("/") : name.substr(0, slash));
    std::string imageName(name.substr(slash + 1));
    // Checked against the longest suffix, so every journal name, temporary included, fits in one
    // name component.
    if (imageName.size() + kLongestSuffix > NAME_MAX) {
        return win32::kFilenameExcedRange;
    }
    UniqueFd folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return Win32ErrorFromErrno(errno);
    // The folder must hold this very file, not one that took its name since.
    struct stat entry {};
    if (::fstatat(folder.get(), imageName.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || entry.st_dev != image.st_dev ||
        entry.st_ino != image.st_ino) {
        return win32::kFileNotFound;
    }
    // out is written only on success and is left as it was on every failure.
    out.folder = std::move(folder);
    out.imageName = std::move(imageName);
    return win32::kSuccess;
}

uint32_t SyncFolder(int folderFd) {
    return files::CurrentFileCalls().fsync(folderFd) == 0 ? win32::kSuccess : Win32ErrorFromErrno(errno);
}

uint32_t RemoveEntry(int folderFd, const std::string& name) {
    if (::unlinkat(folderFd, name.c_str(), 0) != 0) {
        // An entry already gone counts as removed, and the folder is not synced.
        return errno == ENOENT ? win32::kSuccess : Win32ErrorFromErrno(errno);
    }
    // The folder is synced so that the removal itself reaches stable storage.
    return SyncFolder(folderFd);
}

}  // namespace cv::volume::detail
