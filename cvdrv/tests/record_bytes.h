#pragma once
// Packed records to and from the byte strings that cross the driver's
// boundaries, for tests.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace cvdrv::testing {

// Reads a packed record's field by value (a reference to it may be misaligned).
template <class T>
T Val(T value) {
    return value;
}

template <class Record>
std::vector<uint8_t> RecordBytes(const Record& record) {
    std::vector<uint8_t> bytes(sizeof(record));
    std::memcpy(bytes.data(), &record, sizeof(record));
    return bytes;
}

// A record from the first bytes of a buffer; missing bytes stay zero.
template <class Record>
Record As(const std::vector<uint8_t>& bytes) {
    Record record{};
    std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof(record)));
    return record;
}

}  // namespace cvdrv::testing
