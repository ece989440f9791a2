// The format request: who may ask, what it names, and the tool's report back.
#include "cvdrv/mountdev/format_request.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>

#include "cvdrv/log/driver_log.h"
#include "cvdrv/mountdev/host_volumes.h"
#include "cvdrv/mountdev/mount_manager_device.h"
#include "platform/base/record_fields.h"
#include "cvdrv/mountdev/requested_volume.h"
#include "cvdrv/mountmgr_ioctl.h"
#include "platform/base/text.h"

namespace cvdrv {

using namespace cv::kernel;

namespace {

// Converts the name to UTF-8 and matches it against four names, ignoring case. "ntfs" gives kNtfs,
// while "exFAT" returns false and leaves `out` unchanged.
bool FileSystemOfName(std::u16string_view name, cv::FormatFileSystem& out) {
    std::string text;
    if (!cv::Utf16ToUtf8(name, text)) return false;
    if (cv::EqualsNoCase(text, "FAT")) {
        out = cv::FormatFileSystem::kFat;
    } else if (cv::EqualsNoCase(text, "FAT32")) {
        out = cv::FormatFileSystem::kFat32;
    } else if (cv::EqualsNoCase(text, "NTFS")) {
        out = cv::FormatFileSystem::kNtfs;
    } else if (cv::EqualsNoCase(text, "EXT4")) {
        out = cv::FormatFileSystem::kExt4;
    } else {
        return false;
    }
    return true;
}

// The comparison is with the generic read-only condition, so any error equivalent to it gives
// STATUS_MEDIA_WRITE_PROTECTED. Every other error goes through StatusFromError.
NTSTATUS StatusOfFormatError(std::error_code error) {
    return error == std::errc::read_only_file_system ? STATUS_MEDIA_WRITE_PROTECTED : StatusFromError(error);
}

// kToolFailed, and any value outside the enumeration, both end at kFormatOutcomeToolFailed.
uint32_t OutcomeCode(cv::FormatOutcome outcome) {
    switch (outcome) {
        case cv::FormatOutcome::kFormatted: return kFormatOutcomeFormatted;
        case cv::FormatOutcome::kToolMissing: return kFormatOutcomeToolMissing;
        case cv::FormatOutcome::kNotMounted: return kFormatOutcomeNotMounted;
        case cv::FormatOutcome::kToolFailed: break;
    }
    return kFormatOutcomeToolFailed;
}

// The result record and as much of the tool's output as the caller takes.
void WriteResult(Request& request, const cv::FormatReport& report) {
    // FormatRequest refuses output shorter than the record before this runs, so `room` cannot
    // wrap. With room for the record plus 50 bytes and 200 bytes of tool output, 50 bytes are
    // copied, the record's length says 50, and the information is the record's size plus 50.
    const size_t room = request.OutputLength() - sizeof(CVMOUNTMGR_FORMAT_RESULT);
    const size_t length = std::min(room, report.output.size());
    const CVMOUNTMGR_FORMAT_RESULT result{OutcomeCode(report.outcome), report.tool_status,
                                          static_cast<uint32_t>(length)};
    uint8_t* out = request.OutputBuffer();
    std::memcpy(out, &result, sizeof result);
    std::memcpy(out + sizeof result, report.output.data(), length);
    request.SetInformation(sizeof result + length);
}

// The fields both format records share: the size, the mount point's text
// (the record's second field, `rootCharacters` long), the file system, the
// label, Quick and the cluster size.
template <typename Record>
bool ParseFormatRecord(std::span<const uint8_t> input, size_t rootCharacters, std::u16string& root,
                       FormatVolumeRequest& out) {
    // Size must equal the record's own size exactly, so a record of any other layout is refused.
    // The root text starts right after the leading uint32 Size field.
    if (input.size() < sizeof(Record)) return false;
    const uint32_t size = cv::FieldValue<uint32_t>(input, offsetof(Record, Size));
    const uint32_t quick = cv::FieldValue<uint32_t>(input, offsetof(Record, Quick));
    std::u16string fileSystem, label;
    if (size != sizeof(Record) || !cv::FieldText(input, {sizeof(uint32_t), rootCharacters}, root) ||
        !cv::FieldText(input, {offsetof(Record, FileSystem), std::size(Record{}.FileSystem)}, fileSystem) ||
        !cv::FieldText(input, {offsetof(Record, Label), std::size(Record{}.Label)}, label) || quick > 1) {
        return false;
    }
    // The label is refused if it holds a character below 0x20 or 0x7F, and this is checked before
    // its conversion to UTF-8.
    if (!FileSystemOfName(fileSystem, out.options.file_system) ||
        std::any_of(label.begin(), label.end(), [](char16_t c) { return c < 0x20 || c == 0x7F; }) ||
        !cv::Utf16ToUtf8(label, out.options.label)) {
        return false;
    }
    out.options.quick = quick != 0;
    // The cluster size is passed on as given, with no check here.
    out.options.cluster_size = cv::FieldValue<uint32_t>(input, offsetof(Record, ClusterSize));
    return true;
}

using FormatParser = bool (*)(std::span<const uint8_t> input, FormatVolumeRequest& out);

// Either format request: its record read by `parse`, then the volume formatted.
NTSTATUS FormatRequest(cv::MountManager& manager, Request& request, FormatParser parse) {
    FormatVolumeRequest format;
    const uint8_t* input = request.SystemBuffer();
    // A missing or malformed input is refused before the output size is looked at, and both checks
    // come before the volume is looked up.
    if (input == nullptr || !parse({input, request.InputLength()}, format)) return STATUS_INVALID_PARAMETER;
    if (request.OutputLength() < sizeof(CVMOUNTMGR_FORMAT_RESULT)) return STATUS_BUFFER_TOO_SMALL;
    RequestedVolume volume;
    // Any failure from resolving the link for this requester is returned unchanged.
    if (const NTSTATUS found = VolumeForRequester(manager, format.link, request.requester(), "Format", volume);
        !NT_SUCCESS(found)) {
        return found;
    }
    // The owner the host recorded when the disk was mounted, from the kernel's word.
    format.options.owner = volume.info.owner;
    CVDRV_LOG("Format of '%s' as %u\n", format.link, static_cast<unsigned>(format.options.file_system));
    cv::FormatReport report;
    // An error means the format never started: no result record is written. Once it has started,
    // even a failed tool gives STATUS_SUCCESS, and the outcome is carried in the record.
    if (const std::error_code error = cv::FormatVolume(manager, volume.device, format.options, report)) {
        CVDRV_LOG("Format of '%s': not started, %s\n", format.link, error.message());
        return StatusOfFormatError(error);
    }
    CVDRV_LOG("Format of '%s': outcome %u, tool status %d\n", format.link, OutcomeCode(report.outcome),
              report.tool_status);
    WriteResult(request, report);
    return STATUS_SUCCESS;
}

}  // namespace

// Clearing bit 0x20 upper-cases a letter: "k:" gives 'K' and the link "\DosDevices\K:". "K:\" is
// refused because it is three characters long, and "1:" is refused because 0x31 becomes 0x11,
// which is below 'A'.
bool ParseFormatVolumeRequest(std::span<const uint8_t> input, FormatVolumeRequest& out) {
    std::u16string root;
    if (!ParseFormatRecord<CVMOUNTMGR_FORMAT_VOLUME>(input, std::size(CVMOUNTMGR_FORMAT_VOLUME{}.Root), root, out)) {
        return false;
    }
    const char16_t letter = root.size() == 2 && root[1] == u':' ? (root[0] & ~char16_t{0x20}) : 0;
    if (letter < u'A' || letter > u'Z') return false;
    out.link = std::string("\\DosDevices\\") + static_cast<char>(letter) + ":";
    return true;
}

// Only the link name is kept; the parsed mount link is thrown away.
bool ParseFormatMountPointRequest(std::span<const uint8_t> input, FormatVolumeRequest& out) {
    std::u16string mountPoint;
    cv::MountLink parsed;
    return ParseFormatRecord<CVMOUNTMGR_FORMAT_MOUNT_POINT>(input, kMountPointCharacters, mountPoint, out) &&
           MountPointLinkName(mountPoint, out.link, parsed);
}

// The drive-letter form of the request, read by ParseFormatVolumeRequest.
NTSTATUS vddFormatVolumeRequest(cv::MountManager& manager, Request& request) {
    return FormatRequest(manager, request, ParseFormatVolumeRequest);
}

// The mount-point form of the request, whose input may name a letter or a folder.
NTSTATUS vddFormatMountPointRequest(cv::MountManager& manager, Request& request) {
    return FormatRequest(manager, request, ParseFormatMountPointRequest);
}

}  // namespace cvdrv
