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

constexpr cv::WideField kRoot{offsetof(CVMOUNTMGR_FORMAT_VOLUME, Root), std::size(CVMOUNTMGR_FORMAT_VOLUME{}.Root)};
constexpr cv::WideField kFileSystem{offsetof(CVMOUNTMGR_FORMAT_VOLUME, FileSystem),
                                    std::size(CVMOUNTMGR_FORMAT_VOLUME{}.FileSystem)};
constexpr cv::WideField kLabel{offsetof(CVMOUNTMGR_FORMAT_VOLUME, Label), std::size(CVMOUNTMGR_FORMAT_VOLUME{}.Label)};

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

NTSTATUS StatusOfFormatError(std::error_code error) {
    return error == std::errc::read_only_file_system ? STATUS_MEDIA_WRITE_PROTECTED : StatusFromError(error);
}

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
    const size_t room = request.OutputLength() - sizeof(CVMOUNTMGR_FORMAT_RESULT);
    const size_t length = std::min(room, report.output.size());
    const CVMOUNTMGR_FORMAT_RESULT result{OutcomeCode(report.outcome), report.tool_status,
                                          static_cast<uint32_t>(length)};
    uint8_t* out = request.OutputBuffer();
    std::memcpy(out, &result, sizeof result);
    std::memcpy(out + sizeof result, report.output.data(), length);
    request.SetInformation(sizeof result + length);
}

}  // namespace

bool ParseFormatVolumeRequest(std::span<const uint8_t> input, FormatVolumeRequest& out) {
    if (input.size() < sizeof(CVMOUNTMGR_FORMAT_VOLUME)) return false;
    const uint32_t size = cv::FieldValue<uint32_t>(input, offsetof(CVMOUNTMGR_FORMAT_VOLUME, Size));
    const uint32_t quick = cv::FieldValue<uint32_t>(input, offsetof(CVMOUNTMGR_FORMAT_VOLUME, Quick));
    std::u16string root, fileSystem, label;
    if (size != sizeof(CVMOUNTMGR_FORMAT_VOLUME) || !cv::FieldText(input, kRoot, root) ||
        !cv::FieldText(input, kFileSystem, fileSystem) || !cv::FieldText(input, kLabel, label) || quick > 1) {
        return false;
    }
    const char16_t letter = root.size() == 2 && root[1] == u':' ? (root[0] & ~char16_t{0x20}) : 0;
    if (letter < u'A' || letter > u'Z' || !FileSystemOfName(fileSystem, out.options.file_system) ||
        std::any_of(label.begin(), label.end(), [](char16_t c) { return c < 0x20 || c == 0x7F; }) ||
        !cv::Utf16ToUtf8(label, out.options.label)) {
        return false;
    }
    out.letter = static_cast<char>(letter);
    out.options.quick = quick != 0;
    out.options.cluster_size = cv::FieldValue<uint32_t>(input, offsetof(CVMOUNTMGR_FORMAT_VOLUME, ClusterSize));
    return true;
}

NTSTATUS vddFormatVolumeRequest(cv::MountManager& manager, Request& request) {
    FormatVolumeRequest format;
    const uint8_t* input = request.SystemBuffer();
    if (input == nullptr || !ParseFormatVolumeRequest({input, request.InputLength()}, format)) {
        return STATUS_INVALID_PARAMETER;
    }
    if (request.OutputLength() < sizeof(CVMOUNTMGR_FORMAT_RESULT)) return STATUS_BUFFER_TOO_SMALL;
    const std::string link = std::string("\\DosDevices\\") + format.letter + ":";
    RequestedVolume volume;
    if (const NTSTATUS found = VolumeForRequester(manager, link, request.requester(), "Format", volume);
        !NT_SUCCESS(found)) {
        return found;
    }
    // The owner the host recorded when the disk was mounted, from the kernel's word.
    format.options.owner = volume.info.owner;
    CVDRV_LOG("Format of %c: as %u\n", format.letter, static_cast<unsigned>(format.options.file_system));
    cv::FormatReport report;
    if (const std::error_code error = cv::FormatVolume(manager, volume.device, format.options, report)) {
        CVDRV_LOG("Format of %c: not started, %s\n", format.letter, error.message());
        return StatusOfFormatError(error);
    }
    CVDRV_LOG("Format of %c: outcome %u, tool status %d\n", format.letter, OutcomeCode(report.outcome),
              report.tool_status);
    WriteResult(request, report);
    return STATUS_SUCCESS;
}

}  // namespace cvdrv
