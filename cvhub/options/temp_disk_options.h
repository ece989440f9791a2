#pragma once
// The values of the temporary-disk page and what applying them does, without
// widgets: which controls are enabled, how an empty file name or size is
// completed, and the Apply steps. Every check that may still keep the page
// runs before anything is changed; the image file is created (and its space
// reserved) only when it did not exist, and an existing file is never
// resized nor, while a disk holds it, touched at all.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace cv::hub {

inline constexpr uint32_t kTempFolderCount = 5;  // bits 0 to 4 of "RedirectedFolders"
inline constexpr uint32_t kDefaultTempSizeMb = 100;
inline constexpr uint32_t kTempSizeDigits = 5;

struct TempDiskValues {
    bool clearPageFile = false;  // 1236
    bool on = false;             // 1237
    std::string mountPoint;      // 3060, the mount point's text
    bool previousDisk = false;   // 1239 (else 1238, a new disk)
    uint32_t sizeMb = 0;         // 1241; 0 with the previous disk
    std::string fileName;        // 1242
    uint32_t folders = 0;        // list 1130, one bit per row
    bool operator==(const TempDiskValues&) const = default;
};

// The stored values, as the temporary-disk program reads them.
TempDiskValues LoadTempDiskValues();
// "$HOME/cvscratch.grd", the image the page offers when none is named.
std::string DefaultTempFileName();
// While the disk is on: an empty file name becomes the default and a size of
// 0 becomes 100 MB.
void CompleteTempDiskValues(TempDiskValues& values);

struct TempDiskEnabling {
    bool details = false;  // mount point to the folder list
    bool size = false;     // the size edit and its label
};
TempDiskEnabling TempDiskEnablingOf(const TempDiskValues& values);

// Whether Apply has anything to do beyond the page-file box: the switch
// changed, or the disk stays on with another value.
bool TempDiskChanged(const TempDiskValues& shown, const TempDiskValues& now);

// What Apply decided; the page runs the programs.
struct TempDiskApplyResult {
    bool accepted = true;
    int focus = 0;  // the control to focus when the page is kept
    bool restoreClearPageFile = false;
    bool runPrograms = false;  // the enrolment tool, then cvscratch when the disk is now off
    bool runScratch = false;
};

// The user's own autostart entry that runs the temporary-disk program at the
// start of each of his sessions: it follows his "Temp" alone, and he needs
// nobody to write it.
inline constexpr const char* kScratchSessionEntry = "cvscratch";

struct TempDiskApplyHooks {
    // Switches the management program's start at logon on for every user; a
    // Win32 error. Empty: left alone.
    std::function<uint32_t()> startWithSystem;
    // Writes (true) or deletes (false) the user's session-start entry; a
    // Win32 error.
    std::function<uint32_t(bool on)> sessionStart;
};
// The hooks the program uses: the machine-wide autostart entry of the
// management program only where the caller may write the machine's entries
// (root), and the user's entry running `programFolder`'s cvscratch.
TempDiskApplyHooks DefaultTempDiskApplyHooks(bool mayWriteMachineEntries, const std::filesystem::path& programFolder);

// Apply of the page, `shown` being what the page showed when it was created
// (the stored values) and `now` what it shows. Boxes go through the
// program's box presenter.
TempDiskApplyResult ApplyTempDisk(const TempDiskValues& shown, const TempDiskValues& now,
                                  const TempDiskApplyHooks& hooks);

}  // namespace cv::hub
