/*
 * CCvfobDLL loads the layer from the program folder only after the file passes the trust check,
 * then binds the eight entry points, undoing the load if any is missing so that IsLoaded and the
 * bound calls agree. CTokenHandle uses those calls to open the device named by the key path
 * settings. It does so only after checking the plug-in file and, for the logon helper, the module
 * itself. It then requires exactly one token on the device and selects it. Any failure leaves the
 * handle null, and a device opened before the token step failed is closed again.
 */
#include "cvgina/cvfob_binding.h"

#include <dlfcn.h>

#include <vector>

#include "cvgina/noncrypted_logger.h"
#include "cvgina/token_module_check.h"
#include "cvgina/trusted_file.h"
#include "platform/base/state_root.h"
#include "volume/settings/key_path_settings.h"

namespace {

constexpr size_t kTokenNameSlot = 32;

template <typename Function>
bool Bind(void* module, const char* name, Function& out) {
    // The cast takes the type of the field passed, so each symbol name must match its field's
    // signature.
    out = reinterpret_cast<Function>(::dlsym(module, name));
    return out != nullptr;
}

}  // namespace

CCvfobDLL::CCvfobDLL(CNonCryptedLogger& log) {
    const std::filesystem::path library = cv::ProgramFolder() / "libcvfob.so";
    std::string why;
    if (!cv::logon::IsTrustedFile(library, why)) {
        CV_NCLOG(log, 0, "Refusing to load the token layer: %s\n", why.c_str());
        return;
    }
    // RTLD_NOW resolves every symbol at load, so unresolved dependencies fail here rather than on
    // a later call; RTLD_LOCAL keeps the layer's symbols out of later lookups.
    module_ = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module_ == nullptr) {
        CV_NCLOG(log, 0, "Failed to load token dll at: %s\n", library.c_str());
        return;
    }
    if (!Bind(module_, "CvfobOpenDevice", calls_.OpenDevice) ||
        !Bind(module_, "CvfobCloseDevice", calls_.CloseDevice) || !Bind(module_, "CvfobEnterPIN", calls_.EnterPIN) ||
        !Bind(module_, "CvfobGetObjects", calls_.GetObjects) ||
        !Bind(module_, "CvfobGetObjectFlags", calls_.GetObjectFlags) ||
        !Bind(module_, "CvfobReadObject", calls_.ReadObject) || !Bind(module_, "CvfobGetTokens", calls_.GetTokens) ||
        !Bind(module_, "CvfobSelectToken", calls_.SelectToken)) {
        CV_NCLOG(log, 0, "Failed to get a function from token dll\n");
        ::dlclose(module_);
        module_ = nullptr;
        // The calls are reset together with the module, so no pointer into the unloaded library
        // remains.
        calls_ = {};
    }
}

CCvfobDLL::~CCvfobDLL() {
    if (module_ != nullptr) ::dlclose(module_);
}

// calls_ is a reference, so the entry points given must outlive this handle, whose Close calls
// through them.
CTokenHandle::CTokenHandle(const CvfobEntryPoints& calls, CNonCryptedLogger& log, Opener opener, void* parent,
                           uint32_t flags)
    : calls_(calls) {
    std::string plugin;
    std::vector<uint8_t> settings;
    // Without a bound OpenDevice or without settings, the handle stays null and nothing is logged.
    if (calls.OpenDevice == nullptr || !cv::volume::GetKeyPathSettings(&plugin, &settings)) return;
    // The plug-in may run inside this process, as root: the same rule as for the layer.
    std::string why;
    if (!cv::logon::IsTrustedFile(cv::ProgramFolder() / "Tokens" / plugin, why)) {
        CV_NCLOG(log, 0, "Refusing to load the token plug-in: %s\n", why.c_str());
        return;
    }
    if (opener == Opener::kLogonHelper && !cv::logon::CheckTokenModule(plugin, settings, why)) {
        CV_NCLOG(log, 0, "Refusing to load the PKCS #11 module: %s\n", why.c_str());
        return;
    }
    CvfobHandle handle = nullptr;
    if (calls.OpenDevice(&handle, parent, plugin.c_str(), settings.data(), static_cast<int>(settings.size()), flags) !=
            CVT_OK ||
        handle == nullptr) {
        return;
    }
    // The buffer is one byte longer than the slot given to GetTokens and starts zeroed, so the
    // name stays NUL-terminated even when the slot is full.
    char name[kTokenNameSlot + 1] = {};
    int count = 0;
    int total = 0;
    // count and total must both be 1, so a device with two tokens is refused even though the
    // buffer would hold the first name.
    if (calls.GetTokens(handle, parent, name, kTokenNameSlot, &count, &total, flags) != CVT_OK || count != 1 ||
        total != 1 || calls.SelectToken(handle, name) != CVT_OK) {
        calls.CloseDevice(handle);
        return;
    }
    handle_ = handle;
}

void CTokenHandle::Close() {
    // Clearing the handle makes a second Close, such as the destructor's after an explicit one, do
    // nothing.
    if (handle_ != nullptr) calls_.CloseDevice(handle_);
    handle_ = nullptr;
}
