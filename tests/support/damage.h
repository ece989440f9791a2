#pragma once
// Damaged copies of a good file for corrupted-input tables. A table row names
// the damage (truncated at a field boundary, a length field at 0, at its
// maximum or one past, a flipped bit, a size past 32 bits) and the result the
// reader must give; the rows are run by one table test per format.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace cv::testing {

using Bytes = std::vector<uint8_t>;
// Makes the damaged copy from the good file.
using Damage = std::function<Bytes(const Bytes& good)>;

// The first `length` bytes.
inline Damage Truncate(size_t length) {
    return [length](const Bytes& good) { return Bytes(good.begin(), good.begin() + std::min(length, good.size())); };
}

// Cut `count` bytes before the end.
inline Damage DropTail(size_t count) {
    return [count](const Bytes& good) { return Bytes(good.begin(), good.end() - std::min(count, good.size())); };
}

inline Damage FlipBit(size_t offset, unsigned bit) {
    return [offset, bit](const Bytes& good) {
        Bytes bytes = good;
        bytes.at(offset) ^= static_cast<uint8_t>(1u << bit);
        return bytes;
    };
}

// A little-endian number written over the bytes at `offset`.
template <class T>
Damage SetLittleEndian(size_t offset, T value) {
    return [offset, value](const Bytes& good) {
        Bytes bytes = good;
        if (offset + sizeof(T) > bytes.size()) throw std::out_of_range("field past the end");
        for (size_t i = 0; i < sizeof(T); ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
        return bytes;
    };
}

// Padded with `fill` bytes up to `length`.
inline Damage PadTo(size_t length, uint8_t fill = 0) {
    return [length, fill](const Bytes& good) {
        Bytes bytes = good;
        if (bytes.size() < length) bytes.resize(length, fill);
        return bytes;
    };
}

// The first occurrence of `from` replaced by `to` (text formats).
inline Damage Replace(std::string from, std::string to) {
    return [from = std::move(from), to = std::move(to)](const Bytes& good) {
        const std::string_view text(reinterpret_cast<const char*>(good.data()), good.size());
        const size_t at = text.find(from);
        if (at == std::string_view::npos) throw std::invalid_argument("text to replace not found");
        Bytes bytes(good.size() - from.size() + to.size());
        auto out = std::copy(good.begin(), good.begin() + at, bytes.begin());
        out = std::copy(to.begin(), to.end(), out);
        std::copy(good.begin() + at + from.size(), good.end(), out);
        return bytes;
    };
}

// Where a text first holds `what`, for truncations at a field boundary.
inline size_t OffsetOf(const Bytes& good, std::string_view what) {
    const std::string_view text(reinterpret_cast<const char*>(good.data()), good.size());
    const size_t at = text.find(what);
    if (at == std::string_view::npos) throw std::invalid_argument("text not found");
    return at;
}

// A sparse file of `size` bytes that starts with `head`: a file too large
// for any 32-bit length costs no disk space.
inline bool WriteSparseFile(const std::filesystem::path& path, const Bytes& head, uint64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool written = ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size()) &&
                         ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    ::close(fd);
    return written;
}

}  // namespace cv::testing
