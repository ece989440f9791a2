// The list of permanent images: numbering, adding and removing entries.
#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/base/win32_errors.h"
#include "volume/helpers/paths.h"
#include "volume/helpers/program_context.h"
#include "volume/settings/key_mode_setting.h"
#include "volume/settings/permanent_info.h"
#include "volume/settings/registry_layer.h"

namespace cv::volume {
namespace {

// Compared without regard to case by ParseEntryName, written as is by MakePermanentEntryName.
constexpr std::string_view kEntryPrefix = "Image_";

// n of a value named "Image_n" as MakePermanentEntryName writes it.
bool ParseEntryName(std::string_view name, uint32_t& n) {
    if (name.size() <= kEntryPrefix.size() || !EqualsNoCase(name.substr(0, kEntryPrefix.size()), kEntryPrefix)) {
        return false;
    }
    const std::string_view digits = name.substr(kEntryPrefix.size());
    // A leading zero is refused, so "Image_07" is not taken as entry 7; "Image_0" itself passes
    // since it has one digit.
    if (digits.size() > 1 && digits.front() == '0') return false;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // from_chars fails on overflow and on a sign, and requiring it to stop at the end refuses
    // trailing text such as "Image_3a".
    return ec == std::errc() && end == digits.data() + digits.size() && n <= kMaxPermanentEntry;
}

// The flag is ignored: callers pass numbers from PermanentEntryNumbers, or a next count that never
// exceeds them, so each is at most 99999.
std::string EntryName(uint32_t n) {
    std::string name;
    MakePermanentEntryName(n, name);
    return name;
}

void DeleteEntry(const std::string& name) { DeleteRegistryValue(Hive::LocalMachine, kPermanentImagesKey, name); }

bool AnySamePath(const std::vector<std::string>& paths, const std::string& path) {
    return std::any_of(paths.begin(), paths.end(), [&](const std::string& p) { return IsSamePath(p, path); });
}

}  // namespace

std::vector<uint32_t> PermanentEntryNumbers() {
    std::vector<uint32_t> numbers;
    reg::Key key;
    // A missing key gives an empty list, not an error.
    if (reg::Key::Open(Hive::LocalMachine, kPermanentImagesKey, key) != win32::kSuccess) return numbers;
    reg::Value value;
    for (uint32_t index = 0; key.EnumValue(index, value) == win32::kSuccess; ++index) {
        uint32_t n = 0;
        if (ParseEntryName(value.name, n)) numbers.push_back(n);
    }
    std::sort(numbers.begin(), numbers.end());
    // Sorted and deduplicated, so SetPermanentState visits each number once, lowest first, which
    // its renumbering relies on.
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

uint32_t SetPermanentState(bool permanent, const PermanentInfo& record) {
    const PermanentInfoHead head = record.head();
    CV_LOG(ProgramLogger(), "SetPermanentState; disk:<%s>, useElkey:%c, object:<%s>.\n", head.mountPoint,
           (head.keyMode & kKeyModeTokenObject) ? '+' : '-', head.objectName);
    reg::Key key;
    const uint32_t opened = permanent ? reg::Key::Create(Hive::LocalMachine, kPermanentImagesKey, key)
                                      : reg::Key::Open(Hive::LocalMachine, kPermanentImagesKey, key);
    // Removing from a list whose key does not exist succeeds, as there is nothing to remove;
    // adding creates the key.
    if (opened != win32::kSuccess) return !permanent && opened == win32::kFileNotFound ? win32::kSuccess : opened;

    const std::string imagePath = record.ImagePath();
    std::vector<std::string> kept;
    uint32_t firstError = win32::kSuccess;
    auto note = [&](uint32_t error) {
        if (firstError == win32::kSuccess) firstError = error;
    };
    uint32_t next = 0;  // the number the next kept entry gets
    bool written = false;
    // Worked example: entries 0, 2 and 3 with image A under 2, removing A: 0 stays (n equals
    // next), 2 is deleted, 3 is written as Image_1 and only then Image_3 is deleted, leaving 0 and
    // 1.
    for (uint32_t n : PermanentEntryNumbers()) {
        const std::string name = EntryName(n);
        const std::unique_ptr<PermanentInfo> entry = GetPermanentInfo(name);
        if (!entry) continue;
        // Only the first entry naming the image is replaced by the record; later ones fall to the
        // duplicate deletion below.
        const bool replaces = permanent && !written && IsSamePath(entry->ImagePath(), imagePath);
        if (!replaces && (IsSamePath(entry->ImagePath(), imagePath) || AnySamePath(kept, entry->ImagePath()))) {
            DeleteEntry(name);  // removed, or a second entry of one image
            continue;
        }
        written = written || replaces;
        const PermanentInfo& placed = replaces ? record : *entry;
        // An unchanged entry already at its number is not rewritten.
        if (n == next && !replaces) {
            kept.push_back(entry->ImagePath());
            ++next;
            continue;
        }
        // Written under its new number first, so that the entry always exists.
        if (const uint32_t error = SetPermanentInfo(EntryName(next), placed); error != win32::kSuccess) {
            CV_LOG(ProgramLogger(), "SetPermanentInfo() failed\n");
            note(error);
            // Its path still counts as kept, so later entries of the same image are deleted as
            // duplicates.
            kept.push_back(entry->ImagePath());
            next = std::max(next, n + 1);  // it stays where it is
            continue;
        }
        // A replaced entry at its own number was overwritten in place, so its value must not be
        // deleted.
        if (n != next) DeleteEntry(name);
        kept.push_back(placed.ImagePath());
        ++next;
    }
    if (permanent && !written) {
        std::string name;
        // Numbers above 99999 have no name, so a list that already reaches 99999 cannot grow.
        if (!MakePermanentEntryName(next, name)) return win32::kInvalidParameter;
        CV_LOG(ProgramLogger(), "Adding a permanent image: %s\n", imagePath.c_str());
        if (const uint32_t error = SetPermanentInfo(name, record); error != win32::kSuccess) {
            CV_LOG(ProgramLogger(), "SetPermanentInfo() failed\n");
            // The new name is deleted after the failed write so that no value is left under it.
            DeleteEntry(name);
            note(error);
        }
    }
    // Each failure was noted and the loop went on, so the rest of the list was still renumbered.
    return firstError;
}

bool IsPermanentImage(std::string_view imagePath) {
    for (uint32_t n : PermanentEntryNumbers()) {
        const std::unique_ptr<PermanentInfo> entry = GetPermanentInfo(EntryName(n));
        if (entry && IsSamePath(entry->ImagePath(), imagePath)) return true;
    }
    return false;
}

}  // namespace cv::volume
