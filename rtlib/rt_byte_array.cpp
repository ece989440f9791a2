/*
 * A byte array whose vector lives on the heap behind a raw pointer. Every constructor allocates it
 * and the destructor deletes it. Copy construction and assignment duplicate the bytes, so two
 * arrays never share storage. The class operator new and delete use malloc and free. Indexed
 * access checks bounds and throws, and the const form reuses the checked non-const one.
 */
#include "rtlib/rt_byte_array.h"

#include <cstdlib>
#include <new>

#include "rtlib/rt_error.h"

RTByteArray::RTByteArray() : bytes_(new std::vector<uint8_t>) {}

RTByteArray::RTByteArray(const uint8_t* bytes, size_t count) : RTByteArray() { add(bytes, count); }

RTByteArray::RTByteArray(const RTByteArray& other) : bytes_(new std::vector<uint8_t>(*other.bytes_)) {}

RTByteArray& RTByteArray::operator=(const RTByteArray& other) {
    // set clears before adding, so assigning an array to itself would empty it; the check skips
    // that case.
    if (this != &other) set(other.bytes_->data(), other.bytes_->size());
    return *this;
}

RTByteArray::~RTByteArray() { delete bytes_; }

void* RTByteArray::operator new(size_t size) {
    if (void* p = std::malloc(size)) return p;
    throw std::bad_alloc();
}

void RTByteArray::operator delete(void* p) noexcept { std::free(p); }

uint8_t& RTByteArray::access(size_t i) {
    if (i >= bytes_->size()) throw RTException(RTError::IndexOutOfBounds, "RTByteArray", "Index out of bounds");
    return (*bytes_)[i];
}

uint8_t RTByteArray::access(size_t i) const { return const_cast<RTByteArray*>(this)->access(i); }

void RTByteArray::add(const uint8_t* bytes, size_t count) {
    // A null pointer or a zero count adds nothing.
    if (count > 0 && bytes) bytes_->insert(bytes_->end(), bytes, bytes + count);
}

void RTByteArray::add(const RTByteArray& other) {
    // Copied first: adding an array to itself reads what it appends to.
    const std::vector<uint8_t> copy(*other.bytes_);
    add(copy.data(), copy.size());
}

size_t RTByteArray::expand(size_t n) {
    // n may also be smaller than the length: an array of 5 bytes after expand(3) keeps its first
    // 3.
    bytes_->resize(n, 0);
    return n;
}

void RTByteArray::set(const uint8_t* bytes, size_t count) {
    clear();
    add(bytes, count);
}
