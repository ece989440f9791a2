#pragma once
// The TMEX library, ibfs32.so, found through the library search path only
// and bound with all nineteen functions, or not at all. Loads are counted:
// each load is matched by an unload, and the library goes at the last one.
#include "cvfob/cvt_types.h"
#include "platform/library/shared_library.h"
#include "tokenplugins/cvonewire/tmex_api.h"

namespace cvt::onewire {

// clang-format off
#define ONEWIRE_TMEX_FUNCTIONS(X) \
    X(TMClose) \
    X(TMSetup) \
    X(TMExtendedStartSession) \
    X(TMEndSession) \
    X(TMOpenFile) \
    X(TMCreateFile) \
    X(TMCloseFile) \
    X(TMReadFile) \
    X(TMWriteFile) \
    X(TMDeleteFile) \
    X(TMFirstFile) \
    X(TMNextFile) \
    X(TMFormat) \
    X(TMChangeDirectory) \
    X(TMDirectoryMR) \
    X(TMFirst) \
    X(TMNext) \
    X(TMRom) \
    X(TMValidSession)
// clang-format on

struct TmexApi {
#define ONEWIRE_MEMBER(name) name##_t name = nullptr;
    ONEWIRE_TMEX_FUNCTIONS(ONEWIRE_MEMBER)
#undef ONEWIRE_MEMBER
};

inline constexpr const char* kTmexLibrary = "ibfs32.so";

class TmexLibrary {
public:
    // 0; 6 when the library is missing or lacks a function (logged, with the file sought).
    CvtStatus Load();
    void Unload();
    // Unloads every use and loads once again, keeping the use count.
    CvtStatus Reload();

    bool loaded() const { return uses_ > 0; }
    const TmexApi& api() const { return api_; }

private:
    CvtStatus Bind();

    cv::lib::SharedLibrary library_;
    TmexApi api_;
    int uses_ = 0;
};

}  // namespace cvt::onewire
