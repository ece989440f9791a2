/*
 * Scoped owns one provider, hash or key handle and calls its matching Free on destruction when the
 * handle is non-null. out() hands the slot to an acquiring call, get() lends the handle, and
 * release() gives up ownership. Copying is deleted, so two owners never free one handle.
 */
#pragma once
// Owners of provider handles, so every failure path gives back what it took.
#include <utility>

#include "platform/capi/capi.h"

namespace cvalgcapi {

template <typename Handle, uint32_t (*Free)(Handle)>
class Scoped {
public:
    Scoped() = default;
    explicit Scoped(Handle handle) : handle_(handle) {}
    ~Scoped() {
        if (handle_) Free(handle_);
    }
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;

    Handle& out() { return handle_; }
    Handle get() const { return handle_; }
    Handle release() { return std::exchange(handle_, nullptr); }

private:
    Handle handle_ = nullptr;
};

using ScopedProvider = Scoped<cv::capi::ProviderHandle, cv::capi::Release>;
using ScopedHash = Scoped<cv::capi::HashHandle, cv::capi::DestroyHash>;
using ScopedKey = Scoped<cv::capi::KeyHandle, cv::capi::DestroyKey>;

}  // namespace cvalgcapi
