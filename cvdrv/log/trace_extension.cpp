/*
 * Writes a CVDRV_EXTENSION to the driver log as a series of CVDRV_LOG calls. Flags print as TRUE
 * or FALSE, and the tag and folder status print as names. Each call is an independent log line
 * with its own timestamp, so lines from other threads can fall between them.
 */
#include "cvdrv/log/trace_extension.h"

#include "cvdrv/log/driver_log.h"

namespace cvdrv {
namespace {

// Any non-zero flag counts as TRUE.
const char* YesNo(uint8_t flag) { return flag ? "TRUE" : "FALSE"; }

const char* FolderStatusName(uint32_t status) {
    switch (status) {
        case kFolderNotMounted: return "Not mounted";
        case kFolderMountedToLetter: return "Mounted to letter";
        case kFolderMountedToFolder: return "Mounted to folder";
        case kFolderSlotQuery: return "Slot Query";
        default: return "UNKNOWN STATUS";
    }
}

// Each result is used as a whole format string; it holds no '%', and FormatLogLine turns its final
// '\n' into a line ending.
const char* TagName(uint32_t tag) {
    switch (tag) {
        case kControlDeviceTag: return "Tag=Control\n";
        case kDiskDeviceTag: return "Tag=Disk\n";
        default: return "Tag=UNKNOWN\n";
    }
}

}  // namespace

void vddTraceExtension(const CVDRV_EXTENSION* extension, const char* label) {
    if (extension == nullptr) {
        // A null extension still produces one line, so the trace call is visible in the log.
        CVDRV_LOG("Null CVDRV_EXTENSION\n");
        return;
    }
    CVDRV_LOG("=== TRACING CVDRV_EXTENSION (%s) (%p)\n", label, static_cast<const void*>(extension));
    if (extension->DeviceObject != nullptr) {
        CVDRV_LOG("DeviceObject=%p\n", static_cast<const void*>(extension->DeviceObject));
    }
    CVDRV_LOG(TagName(extension->Tag));
    CVDRV_LOG("Mounted=%s ReadOnly=%s IsWin32NameLinked=%s\n", YesNo(extension->Mounted), YesNo(extension->ReadOnly),
              YesNo(extension->IsWin32NameLinked));
    CVDRV_LOG("Win32NameString=%S\n",
              extension->Win32NameString.empty() ? std::u16string_view(u"(NULL)") : extension->Win32NameString);
    CVDRV_LOG("VolumeIdString=%S\n", extension->VolumeIdString);
    CVDRV_LOG("ntDriverNameString=%S\n", extension->ntDriverNameString);
    CVDRV_LOG("mountFolderString=%S\n",
              extension->mountFolderString.empty() ? std::u16string_view(u"NULL") : extension->mountFolderString);
    CVDRV_LOG("mountFolderStatus=%s\n", FolderStatusName(extension->mountFolderStatus));
    // %d renders the captured signed value.
    CVDRV_LOG("mountFolderSlotNumber=%d\n", extension->mountFolderSlotNumber);
}

}  // namespace cvdrv
