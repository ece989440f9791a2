#pragma once
// One live library context: a cipher, a hash or a MAC. The calls check their
// own arguments and state, so a context never acts on bad input.
#include <cstdint>

#include "platform/cryptlib/algorithms.h"

namespace cv::cryptlib {

class Context {
public:
    Context(const Algorithm& algo, int mode) : algo_(algo), mode_(mode) {}
    virtual ~Context() = default;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    virtual Status LoadKey(const void* key, uint32_t length) = 0;
    virtual Status LoadIV(const void*, uint32_t) { return kErrorNotAvail; }
    virtual Status RetrieveIV(void*) { return kErrorNotAvail; }
    virtual Status Encrypt(void* buffer, uint32_t length) = 0;
    virtual Status Decrypt(void* buffer, uint32_t length) = 0;
    virtual void Query(QueryInfo& info) const = 0;

protected:
    const Algorithm& algo_;
    const int mode_;
};

// OpenSSL takes int lengths: work in slices small enough for it, each a
// whole number of blocks.
inline constexpr uint32_t kMaxSlice = 1u << 30;

}  // namespace cv::cryptlib
