#pragma once
// A TMEX session for one plug-in call, under the session mutex that
// serialises the 1-Wire line among all processes. The mutex is waited for at
// most 30 s, so a stuck session elsewhere stops nobody for good. Closing
// ends the session and releases the mutex.
#include <cstdint>
#include <memory>

#include "cvfob/cvt_types.h"
#include "platform/sync/named_objects.h"
#include "tokenplugins/cvonewire/plugin_state.h"

namespace cvt::onewire {

inline constexpr const char* kSessionMutexName = "Global\\CVSignal_CvonewireOpenMutex";
inline constexpr uint32_t kSessionMutexWaitMs = 30000;

class Session {
public:
    explicit Session(PluginState& state) : state_(state) {}
    ~Session() { Close(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // 0; 2 when the library is not loaded, the mutex is not had within 30 s,
    // the port stays busy five times or TMSetup refuses; a reload's failure.
    CvtStatus Open();
    void Close();

    const TmexApi& api() const { return state_.library.api(); }
    int32_t handle() const { return handle_; }
    void* state() const { return state_.tmexState.data(); }

private:
    CvtStatus TakeMutex();
    void ReleaseMutex();

    PluginState& state_;
    std::shared_ptr<cv::sync::NamedMutex> mutex_;
    int32_t handle_ = 0;
};

}  // namespace cvt::onewire
