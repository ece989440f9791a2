/*
 * Formats a drive letter or a mount folder by sending a request record to the mount point manager
 * device and reading its result. FormatRequestRecord builds the short volume record for a letter
 * such as "E:" or "E:/" and the mount-point record for an absolute folder; an empty vector means
 * the input was refused. FormatDrive opens the manager and chooses the control code by the
 * record's size. It then passes the reply to FormatReplyFailed, which logs the tool's output and
 * outcome. FormatDrive and FormatReplyFailed return true when formatting failed.
 */
#include "client/mount/format_drive.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/base/record_fields.h"
#include "cvdrv/mountmgr_ioctl.h"
#include "platform/base/last_error.h"
#include "platform/base/text.h"
#include "platform/base/win32_errors.h"
#include "platform/devio/device_handle.h"
#include "volume/helpers/program_context.h"

namespace cv::volume {
namespace {

constexpr const char* kMountManager = "\\\\.\\MountPointManager";
constexpr const char* kNoFormatter = "Failed to load library fmifs.dll or to locate FormatEx";
// Room for the result record and as much of the tool's output as the host keeps.
constexpr uint32_t kReplyCapacity = sizeof(cvdrv::CVMOUNTMGR_FORMAT_RESULT) + 16 * 1024;

// Null names log as empty text.
std::string Narrow(const char16_t* text) { return text != nullptr ? Utf8Of(text) : std::string(); }

// The callback gets the format phase, a total of 100 and the percent, and is skipped when
// `progress` is empty.
void Report(const ImageProgress& progress, uint32_t percent) {
    CV_LOG(ProgramLogger(), "Progress: %02d%%\n", int(percent));
    if (progress) progress(kPhaseFormat, 100, percent);
}

// Each line of the tool's output as a line of the log.
void LogOutput(std::string_view output) {
    // Example: "a\n\nb" logs "a" and "b"; empty lines are skipped, and a last line without a
    // newline is still logged.
    while (!output.empty()) {
        const size_t end = output.find('\n');
        const std::string line(output.substr(0, end));
        if (!line.empty()) CV_LOG(ProgramLogger(), "Output: %s\n", line.c_str());
        output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    }
}

// One of the format records: its size, the mount point's text (the second
// field, `rootCharacters` long), and the fields both records share.
template <typename Record>
std::vector<uint8_t> FormatRecord(std::u16string_view rootText, size_t rootCharacters, const char16_t* fileSystem,
                                  const char16_t* label, bool quick, uint32_t clusterSize) {
    // Zero-filled, so unused room in each text field stays zero.
    std::vector<uint8_t> record(sizeof(Record), 0);
    PutFieldValue<uint32_t>(record.data(), offsetof(Record, Size), sizeof(Record));
    PutFieldValue<uint32_t>(record.data(), offsetof(Record, Quick), quick ? 1 : 0);
    PutFieldValue<uint32_t>(record.data(), offsetof(Record, ClusterSize), clusterSize);
    // A file system name is required and a null label becomes empty. The root text sits right
    // after the leading Size field, and any text that PutFieldText cannot fit empties the whole
    // record.
    const bool fits =
        fileSystem != nullptr && PutFieldText(record.data(), {sizeof(uint32_t), rootCharacters}, rootText) &&
        PutFieldText(record.data(), {offsetof(Record, FileSystem), std::size(Record{}.FileSystem)}, fileSystem) &&
        PutFieldText(record.data(), {offsetof(Record, Label), std::size(Record{}.Label)},
                     label != nullptr ? label : u"");
    return fits ? record : std::vector<uint8_t>();
}

}  // namespace

std::vector<uint8_t> FormatRequestRecord(const char* root, const char16_t* fileSystem, const char16_t* label,
                                         bool quick, uint32_t clusterSize) {
    const std::string_view drive = root != nullptr ? root : "";
    // OR-ing 0x20 lowercases an ASCII letter, so one range test covers both cases.
    const char lower = drive.empty() ? 0 : char(drive[0] | 0x20);
    // "E:", "e:/" and "E:\" are letters; "E:/x", "E" and "1:" are not.
    const bool letter = drive.size() >= 2 && drive[1] == ':' && lower >= 'a' && lower <= 'z' &&
                        (drive.size() == 2 || (drive.size() == 3 && (drive[2] == '/' || drive[2] == '\\')));
    if (letter) {
        // Only the letter and colon go into the record; any slash is dropped.
        const char16_t rootText[3] = {char16_t(drive[0]), u':', 0};
        return FormatRecord<cvdrv::CVMOUNTMGR_FORMAT_VOLUME>(
            rootText, std::size(cvdrv::CVMOUNTMGR_FORMAT_VOLUME{}.Root), fileSystem, label, quick, clusterSize);
    }
    std::u16string folder;
    // A folder must be absolute and valid UTF-8, or nothing is built.
    if (drive.empty() || drive.front() != '/' || !Utf8ToUtf16(drive, folder)) return {};
    return FormatRecord<cvdrv::CVMOUNTMGR_FORMAT_MOUNT_POINT>(folder, cvdrv::kMountPointCharacters, fileSystem, label,
                                                              quick, clusterSize);
}

bool FormatReplyFailed(uint32_t error, std::span<const uint8_t> reply, const ImageProgress& progress) {
    cvdrv::CVMOUNTMGR_FORMAT_RESULT result{};
    // A failed call or a reply shorter than the result record is a failure, and nothing of the
    // reply is read.
    if (error != win32::kSuccess || reply.size() < sizeof result) {
        CV_LOG(ProgramLogger(), "Format request refused: %u\n", error);
        CV_LOG(ProgramLogger(), "Failed to format drive\n");
        return true;
    }
    std::memcpy(&result, reply.data(), sizeof result);
    // OutputLength is clamped to the bytes actually returned, so the logged text never runs past
    // the reply.
    const size_t length = std::min<size_t>(result.OutputLength, reply.size() - sizeof result);
    LogOutput(std::string_view(reinterpret_cast<const char*>(reply.data() + sizeof result), length));
    // A missing format tool gets the same message as a manager that cannot be opened.
    if (result.Outcome == cvdrv::kFormatOutcomeToolMissing) {
        CV_LOG(ProgramLogger(), "%s\n", kNoFormatter);
        return true;
    }
    const bool failed = result.Outcome != cvdrv::kFormatOutcomeFormatted;
    // 100% is reported only for a formatted outcome; every other outcome counts as failed.
    if (!failed) Report(progress, 100);
    CV_LOG(ProgramLogger(), "Done: Error=%s\n", failed ? "Yes" : "No");
    CV_LOG(ProgramLogger(), failed ? "Failed to format drive\n" : "Formatted successfully\n");
    return failed;
}

bool FormatDrive(const char* root, const char16_t* fileSystem, const char16_t* label, bool quick, uint32_t clusterSize,
                 const ImageProgress& progress) {
    CV_LOG(ProgramLogger(), "Formatting Drive %s: for <%s> Label<%s> Quick%c ClusterSize=%d\n",
           root != nullptr ? root : "", Narrow(fileSystem).c_str(), Narrow(label).c_str(), quick ? '+' : '-',
           int(clusterSize));
    const std::vector<uint8_t> request = FormatRequestRecord(root, fileSystem, label, quick, clusterSize);
    if (request.empty()) {
        CV_LOG(ProgramLogger(), "Failed to format drive\n");
        return true;
    }
    // A manager device that cannot be opened is logged as the formatter being unavailable.
    const std::unique_ptr<devio::DeviceHandle> manager = devio::DeviceHandle::Open(kMountManager);
    if (!manager) {
        CV_LOG(ProgramLogger(), "%s\n", kNoFormatter);
        return true;
    }
    Report(progress, 0);
    std::vector<uint8_t> reply(kReplyCapacity);
    uint32_t returned = 0;
    // A letter's record is the short one; a folder's names it in full.
    const uint32_t code = request.size() == sizeof(cvdrv::CVMOUNTMGR_FORMAT_VOLUME)
                              ? cvdrv::IOCTL_CVMOUNTMGR_FORMAT_VOLUME
                              : cvdrv::IOCTL_CVMOUNTMGR_FORMAT_MOUNT_POINT;
    const bool done = manager->DeviceIoControl(code, request.data(), uint32_t(request.size()), reply.data(),
                                               kReplyCapacity, &returned);
    // On a failed call the reply span is empty, so FormatReplyFailed reads nothing from the
    // buffer.
    return FormatReplyFailed(done ? win32::kSuccess : GetLastError(), {reply.data(), done ? returned : 0}, progress);
}

}  // namespace cv::volume
