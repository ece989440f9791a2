/*
 * Creates, frees and promotes device handles. CreateHandle probes the plug-in. It then copies the
 * plug-in name and settings and builds the server socket path from the effective user's run
 * folder, kServerFolder and ServerName. PromoteHandle tries to bind that path. The process that
 * binds it starts a TokenServer held in the handle, while a process that finds it in use
 * (EADDRINUSE) stays a client. DestroyHandle ends the takeover bid, then the server, and only then
 * deletes the handle.
 */
#include "cvfob/device_handle.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "cvfob/plugin_files.h"
#include "cvfob/server_address.h"
#include "cvfob/token_logger.h"
#include "platform/base/last_error.h"
#include "platform/base/state_root.h"

namespace cvfob {

namespace {

// Keeps only the low 32 bits of the pointer, to suit the 0x%08X log format.
unsigned Low32(const void* pointer) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointer)); }

}  // namespace

CvtStatus CreateHandle(CvfobHandle* out, const char* plugin, const void* settings, int settingsSize) {
    // Settings may be null only with size 0, which gives an empty copy; a negative size or an
    // empty plug-in name is refused.
    if (plugin == nullptr || *plugin == '\0' || settingsSize < 0 || (settings == nullptr && settingsSize > 0)) {
        return CVT_BAD_PARAMETER;
    }
    CvtDeviceInfo probe{};
    // The probe record is zero-initialised and at most size-1 bytes are copied, so fileName stays
    // terminated.
    std::strncpy(probe.fileName, plugin, sizeof probe.fileName - 1);
    // A name that would not fit with its terminator is refused rather than probed under its
    // truncated form.
    if (std::strlen(plugin) >= sizeof probe.fileName || !ProbeTokenPlugin(probe)) {
        return CVT_ERROR;
    }
    // The nothrow new turns a failed allocation into CVT_NO_MEMORY, and the unique_ptr frees the
    // handle on every early return, the catch included.
    std::unique_ptr<CvfobHandleData> handle(new (std::nothrow) CvfobHandleData);
    if (!handle) {
        return CVT_NO_MEMORY;
    }
    try {
        handle->plugin = plugin;
        const auto* bytes = static_cast<const uint8_t*>(settings);
        handle->settings.assign(bytes, bytes + settingsSize);
        // The path depends on the effective uid, the state root, the plug-in and its settings, so
        // handles of one user with the same plug-in and settings get the same socket path.
        handle->serverName = (cv::UserRunFolderOf(::geteuid()) / kServerFolder /
                              ServerName(cv::StateRoot(), handle->plugin, handle->settings))
                                 .string();
    } catch (const std::bad_alloc&) {
        return CVT_NO_MEMORY;
    }
    // The caller receives the handle only after every allocation has succeeded; until release it
    // is owned here.
    handle->capabilities = probe.capabilities;
    *out = handle.release();
    return CVT_OK;
}

void DestroyHandle(CvfobHandle handle) {
    if (handle == nullptr) {
        return;
    }
    CVFOB_LOG("Closing Cvfob handle 0x%08X...\n", Low32(handle));
    // The bid is ended before the server is stopped, and both are reset before delete frees the
    // rest of the handle.
    handle->takeover.reset();
    handle->server.reset();
    delete handle;
}

CvtStatus PromoteHandle(CvfobHandleData& handle, Promotion log) {
    // A handle that already serves returns at once, so PromoteHandle can be called before every
    // server call.
    if (handle.server) {
        return CVT_OK;
    }
    // The folder is checked at every bid: only this user may have put
    // anything there, and a folder removed meanwhile comes back.
    if (cv::UserRunSubfolder(kServerFolder).empty()) {
        CVFOB_LOG("No folder for token servers: %s refused, err=%u\n",
                  (cv::UserRunFolderOf(::geteuid()) / kServerFolder).c_str(), cv::GetLastError());
        CVFOB_LOG("Server detection failure\n");
        return CVT_ERROR;
    }
    // A zero length from PathAddress means the path does not fit a socket address.
    if (PathAddress(handle.serverName).length == 0) {
        CVFOB_LOG("The server's socket path '%s' is too long\n", handle.serverName.c_str());
        CVFOB_LOG("Server detection failure\n");
        return CVT_ERROR;
    }
    int error = 0;
    Listener listening = Listener::Take(handle.serverName, &error);
    if (!listening.valid()) {
        // EADDRINUSE means another process of this user already serves the plug-in, so this handle
        // stays a client and the result is still CVT_OK.
        if (error == EADDRINUSE) {
            // Another process of this user serves the plug-in: stay a client.
            if (log == Promotion::kLogged) {
                // A fixed code is logged here, not the errno.
                CVFOB_LOG("Failed to create pipe '%s', err=%d\n", handle.serverName.c_str(), 231);
            }
            return CVT_OK;
        }
        // Other bind errors are logged after conversion to a Win32-style code.
        CVFOB_LOG("Failed to create pipe '%s', err=%u\n", handle.serverName.c_str(), cv::Win32ErrorFromErrno(error));
        CVFOB_LOG("Server detection failure\n");
        return CVT_ERROR;
    }
    const int fd = listening.socket().fd();
    CVFOB_LOG("Pipe '%s' created, handle=%X\n", handle.serverName.c_str(), static_cast<unsigned>(fd));
    CVFOB_LOG("Handle promotion required...\n");
    CVFOB_LOG("No servers found. Promotion to server... Pipe created: 0x%08X '%s'\n", static_cast<unsigned>(fd),
              handle.serverName.c_str());
    // The bound listener moves into the server, which Start stores in handle.server. Its status is
    // returned unchanged, failure included.
    const CvtStatus status =
        TokenServer::Start(std::move(listening), handle.serverName, handle.plugin, handle.settings, handle.server);
    if (status != CVT_OK) {
        CVFOB_LOG("Failure... Performing cleanup\n");
    }
    CVFOB_LOG("Promotion completed with status %d\n", status);
    return status;
}

}  // namespace cvfob
