/*
 * Backs each UndumpedBuffer with its own private anonymous mapping, marked MADV_DONTDUMP so core
 * dumps leave it out. Release hands the pages to SecureWipe and then unmaps them. A move transfers
 * the mapping and leaves the source empty, so only one object ever unmaps it. ForbidCoreDumps
 * clears the process's dumpable flag.
 */
#include "platform/memory/undumped_memory.h"

#include <sys/mman.h>
#include <sys/prctl.h>

#include <new>
#include <utility>

#include "platform/memory/locked_memory.h"

namespace cv::mem {

UndumpedBuffer::UndumpedBuffer(size_t size) {
    // A zero size keeps data_ null, so Release later does nothing.
    if (size == 0) return;
    // Anonymous pages arrive zero-filled, which is what makes the buffer zero-initialised.
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) throw std::bad_alloc();
    ::madvise(data, size, MADV_DONTDUMP);
    data_ = static_cast<uint8_t*>(data);
    size_ = size;
}

UndumpedBuffer::~UndumpedBuffer() { Release(); }

UndumpedBuffer::UndumpedBuffer(UndumpedBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

UndumpedBuffer& UndumpedBuffer::operator=(UndumpedBuffer&& other) noexcept {
    if (this != &other) {
        // The held mapping is wiped and unmapped before it is overwritten; otherwise it would leak
        // unwiped.
        Release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void UndumpedBuffer::Release() {
    if (data_ == nullptr) return;
    SecureWipe(data_, size_);
    ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

bool ForbidCoreDumps() { return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0; }

}  // namespace cv::mem
