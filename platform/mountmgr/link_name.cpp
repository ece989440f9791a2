/*
 * Turns a link name from the driver into a MountLink. A volume name is kept whole, and a drive
 * letter is upper-cased. Anything else must be an absolute path once one prefix is stripped, and
 * it is stored lexically normalised. DriveLetterFolder maps a letter to its folder under a drives
 * directory.
 */
#include "platform/mountmgr/link_name.h"

#include <cctype>

#include "platform/mountmgr/volume_name.h"

namespace cv {
namespace {

// Matches either prefix regardless of case, so "\dosdevices\C:" is stripped too. A name with
// neither prefix comes back unchanged.
std::string_view StripPrefix(std::string_view name) {
    for (std::string_view prefix : {"\\DosDevices\\", "\\??\\"}) {
        if (name.size() >= prefix.size()) {
            std::string_view head = name.substr(0, prefix.size());
            bool same = true;
            for (size_t i = 0; i < prefix.size(); ++i) {
                same = same && std::tolower(static_cast<unsigned char>(head[i])) ==
                                   std::tolower(static_cast<unsigned char>(prefix[i]));
            }
            if (same) {
                return name.substr(prefix.size());
            }
        }
    }
    return name;
}

}  // namespace

std::error_code ParseLinkName(std::string_view name, MountLink* link) {
    const auto invalid = std::make_error_code(std::errc::invalid_argument);
    if (IsVolumeName(name)) {
        *link = MountLink{MountLink::Kind::VolumeName, 0, {}, std::string(name)};
        return {};
    }
    const std::string_view rest = StripPrefix(name);
    if (rest.size() == 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) {
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
        *link = MountLink{MountLink::Kind::DriveLetter, letter, {}, {}};
        return {};
    }
    // A DOS path is an absolute POSIX path; UNC paths do not exist here.
    if (rest.empty() || rest.front() != '/' || rest.find('\0') != std::string_view::npos) {
        return invalid;
    }
    *link = MountLink{MountLink::Kind::Folder, 0, std::filesystem::path(rest).lexically_normal(), {}};
    return {};
}

// For example drives "/d" and letter 'C' give "/d/C".
std::filesystem::path DriveLetterFolder(const std::filesystem::path& drives, char letter) {
    return drives / std::string(1, letter);
}

}  // namespace cv
