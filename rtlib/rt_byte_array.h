#pragma once
// A growable byte array whose object and storage live on the process heap,
// so it may be created in one module and released in another.
#include <cstddef>
#include <cstdint>
#include <vector>

class RTByteArray {
public:
    RTByteArray();
    RTByteArray(const uint8_t* bytes, size_t count);
    RTByteArray(const RTByteArray& other);
    RTByteArray& operator=(const RTByteArray& other);
    virtual ~RTByteArray();

    static void* operator new(size_t size);
    static void operator delete(void* p) noexcept;

    size_t getLength() const { return bytes_->size(); }
    // Null for an empty array.
    uint8_t* getArray() { return bytes_->empty() ? nullptr : bytes_->data(); }
    // Index checks: an index at or past the length throws RTException
    // (RTError::IndexOutOfBounds).
    uint8_t& access(size_t i);
    uint8_t access(size_t i) const;
    uint8_t& operator[](size_t i) { return access(i); }
    uint8_t operator[](size_t i) const { return access(i); }
    uint8_t getAt(size_t i) const { return access(i); }

    void add(const uint8_t* bytes, size_t count);
    void add(const RTByteArray& other);
    // Resizes to n bytes, new ones 0; returns n.
    size_t expand(size_t n);
    void clear() { bytes_->clear(); }

private:
    void set(const uint8_t* bytes, size_t count);

    std::vector<uint8_t>* bytes_;
};
