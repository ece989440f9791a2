// The driver host as tests run it: the product's driver plus a few control
// codes of the tests' own (see test_codes.h), added by wrapping its
// device-control dispatch the way a filter would.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "cvdrv/driver.h"
#include "cvdrv/host/host_server.h"
#include "cvdrv/kdisk/kdisk.h"
#include "tests/support/driver_test_codes.h"

namespace {

using namespace cv::kernel;
using namespace cvdrv;
using namespace cvdrv::testing;

// Copies the fixed head of the input into `out`; trailing bytes are allowed, and a missing buffer
// or a shorter input leaves `out` untouched and returns false.
template <class Record>
bool ReadInput(Request& request, Record& out) {
    if (request.SystemBuffer() == nullptr || request.InputLength() < sizeof(out)) return false;
    std::memcpy(&out, request.SystemBuffer(), sizeof(out));
    return true;
}

// A too-small output buffer returns an error without completing, leaving completion to the
// dispatch in TestEntry.
NTSTATUS Answer(Request& request, const TestKDiskResult& result) {
    if (request.OutputLength() < sizeof(result)) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(request.OutputBuffer(), &result, sizeof(result));
    request.Complete(STATUS_SUCCESS, sizeof(result));
    return STATUS_SUCCESS;
}

NTSTATUS MountImage(Request& request) {
    TestMountImage head{};
    if (!ReadInput(request, head) ||
        request.InputLength() != sizeof(head) + uint64_t{head.nameLength} * 2 + head.keyLength) {
        return STATUS_INVALID_PARAMETER;
    }
    std::u16string name(head.nameLength, u'\0');
    std::memcpy(name.data(), request.SystemBuffer() + sizeof(head), head.nameLength * 2);
    const uint8_t* key = request.SystemBuffer() + sizeof(head) + head.nameLength * 2;
    uint64_t handle = 0;
    const KDISK_STATUS status =
        KDisk_MountImage(name, head.processId, key, head.keyLength, head.readOnly != 0, handle, request.requester());
    return Answer(request, TestKDiskResult{status, handle});
}

NTSTATUS Unmount(Request& request) {
    TestTransfer head{};
    if (!ReadInput(request, head)) return STATUS_INVALID_PARAMETER;
    return Answer(request, TestKDiskResult{KDisk_Unmount(head.handle), head.handle});
}

// Runs a read, write or flush as a disk request of its own and answers the
// control request when that one completes.
NTSTATUS Transfer(Request& request, MajorFunction major) {
    TestTransfer head{};
    // A write must carry exactly `length` bytes after the head, and a read must have room for
    // `length` output bytes; a flush needs only the head.
    if (!ReadInput(request, head) ||
        (major == MajorFunction::Write && request.InputLength() != sizeof(head) + uint64_t{head.length}) ||
        (major == MajorFunction::Read && request.OutputLength() < head.length)) {
        return STATUS_INVALID_PARAMETER;
    }
    auto disk = major == MajorFunction::FlushBuffers
                    ? Request::Plain(major, request.requester())
                    : Request::Transfer(major, head.offset, head.length, request.requester());
    if (major == MajorFunction::Write && head.length != 0) {
        std::memcpy(disk->MappedBuffer(), request.SystemBuffer() + sizeof(head), head.length);
    }
    Request* outer = &request;
    // The routine captures `disk`, keeping the inner request alive until it completes, and
    // finishes the outer request with the inner one's status and byte count.
    disk->SetCompletionRoutine([outer, disk](Request& done) mutable {
        // Read data is copied back only on success and only as many bytes as the inner request
        // reports.
        if (done.major() == MajorFunction::Read && NT_SUCCESS(done.status()) && done.information() != 0) {
            std::memcpy(outer->MappedBuffer(), done.MappedBuffer(), done.information());
        }
        outer->Complete(done.status(), done.information());
        disk.reset();  // the last reference: drops this routine's own request
    });
    // Marked pending before the disk call starts, since the completion routine may complete the
    // outer request before Transfer returns.
    request.MarkPending();
    KDISK_STATUS status = KDISK_SUCCESS;
    if (major == MajorFunction::Read) {
        status = KDisk_ReadSectorsAsync(head.handle, head.offset, head.length, *disk);
    } else if (major == MajorFunction::Write) {
        status = KDisk_WriteSectorsAsync(head.handle, disk->MappedBuffer(), head.offset, head.length, *disk);
    } else {
        status = KDisk_FlushAsync(head.handle, *disk);
    }
    // A refused call completes the inner request here, which runs the routine and so completes the
    // outer request; Transfer returns STATUS_PENDING either way.
    if (status != KDISK_SUCCESS) {
        disk->Complete(STATUS_UNSUCCESSFUL, 0);
    }
    return STATUS_PENDING;
}

NTSTATUS ReadFromHost(Request& request) {
    uint64_t offset = 0;
    if (!ReadInput(request, offset)) return STATUS_INVALID_PARAMETER;
    // The path is the rest of the input after the offset, with no terminator; ReadInput already
    // ensured the subtraction cannot go below zero.
    const std::string path(reinterpret_cast<const char*>(request.SystemBuffer()) + sizeof(offset),
                           request.InputLength() - sizeof(offset));
    // The read runs on a detached thread, so the control request succeeds at once and neither
    // waits for nor reports the read's outcome.
    std::thread([path, offset] {
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
        if (fd < 0) return;
        // O_DIRECT reads need an aligned buffer, so one 4096-byte block is allocated at 4096-byte
        // alignment and read at `offset`.
        void* buffer = std::aligned_alloc(4096, 4096);
        [[maybe_unused]] const ssize_t n = ::pread(fd, buffer, 4096, off_t(offset));
        std::free(buffer);
        ::close(fd);
    }).detach();
    return STATUS_SUCCESS;
}

// Runs the product's DriverEntry, then replaces its device-control handler with one that keeps the
// product's handler and forwards every code that is not a test code.
NTSTATUS TestEntry(DriverObject& driver, std::u16string_view registryPath) {
    const NTSTATUS status = DriverEntry(driver, registryPath);
    auto& slot = driver.majorFunction[static_cast<size_t>(MajorFunction::DeviceControl)];
    slot = [product = slot](Device& device, Request& request) -> NTSTATUS {
        NTSTATUS result = STATUS_PENDING;
        switch (request.controlCode()) {
            case kTestMountImage: result = MountImage(request); break;
            case kTestUnmount: result = Unmount(request); break;
            // Transfers return as they are; their requests are completed later by the disk
            // request's completion routine.
            case kTestRead: return Transfer(request, MajorFunction::Read);
            case kTestWrite: return Transfer(request, MajorFunction::Write);
            case kTestFlush: return Transfer(request, MajorFunction::FlushBuffers);
            case kTestReadFromHost: result = ReadFromHost(request); break;
            default: return product(device, request);
        }
        // Test codes handled at once that did not complete their request (bad input, too small a
        // buffer, ReadFromHost) are completed here with their status and no information.
        if (!request.IsCompleted()) request.Complete(result, 0);
        return result;
    };
    return status;
}

}  // namespace

// The host runs TestEntry in place of the product's DriverEntry.
int main() { return cvdrv::host::RunDriverHost(TestEntry); }
