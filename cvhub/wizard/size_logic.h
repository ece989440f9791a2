#pragma once
// The size page without widgets: which filling boxes may be ticked, the
// size mode they give, and the size limits with their messages.
#include <cstdint>
#include <string>

namespace cv::hub {

// The three filling boxes: variable size (1101), random data (1102), sparse (1103).
struct FillingBoxes {
    bool variable = false;
    bool random = false;
    bool sparse = false;
};

struct FillingState {
    FillingBoxes enabled;
    FillingBoxes checked;
};

// Variable size only with FAT, sparse only where the volume takes sparse
// files, random data always; a disabled box is cleared. Then the ticked
// box, taken in the order sparse, variable, random, disables the other two.
FillingState ApplyFillingRules(bool fatSelected, bool sparseSupported, const FillingBoxes& ticked);

// Random data 2, else variable 0, else sparse 3, else fixed 1.
uint32_t SizeModeOf(const FillingBoxes& ticked);

// Unit entries of the size combo and their size in KB.
inline constexpr int kUnitKb = 0;
inline constexpr int kUnitMb = 1;
inline constexpr int kUnitGb = 2;
uint64_t UnitKilobytes(int unitEntry);  // no selection (-1) counts as KB

// The size edit takes six digits at most.
inline constexpr int kSizeDigits = 6;
// The number in the size edit: its digits (surrounding blanks allowed); 0
// for anything else (empty, letters, more than six digits).
uint64_t SizeFieldNumber(const std::string& text);

// The size edit's number after one step (+1 or -1) of the arrows beside it:
// kept from 1 to `maximum` (the free space in KB) and to six digits.
uint64_t StepSizeField(const std::string& text, int step, uint64_t maximum);

struct SizeInput {
    std::string text;          // the size edit
    int unit = kUnitMb;        // the unit combo's entry
    uint32_t fileSystem = 0;   // 0 FAT, 1 NTFS, 2 ext4 (kNewFileSystem*)
    bool noSizeLimit = false;  // the target keeps files of any size
    bool fat32 = false;        // the target is FAT32
    bool sparse = false;       // the image will be a sparse file
    uint64_t freeBytes = 0;    // space left on the target (plus the file to overwrite)
};

enum class SizeVerdictKind { kAccepted, kNoSize, kLimited };

struct SizeVerdict {
    SizeVerdictKind kind = SizeVerdictKind::kNoSize;
    uint64_t kilobytes = 0;         // accepted: the size; limited: the limit
    const char* message = nullptr;  // limited: the text key of the box
    std::string editText;           // limited: the limit in the chosen unit
};

// The size wanted, checked in 64 bits: raised to the minimum of the file
// system (30 KB FAT, 3 MB NTFS, 1 MB ext4); else, on a target with a size limit,
// limited to 4 GiB less 1 MiB; then, for a file that is not sparse and
// only when no earlier limit applied, limited to the free space. A limit
// goes back into the edit in the chosen unit, rounded up for a minimum and
// down for a maximum, so the shown value always passes the same limit.
SizeVerdict CheckImageSize(const SizeInput& input);

}  // namespace cv::hub
