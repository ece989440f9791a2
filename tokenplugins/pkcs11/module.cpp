/*
 * Binds the PKCS #11 module of a plug-in instance. Open reads the settings block into path_, and
 * Load resolves it: an empty path means the build's default, a bare name is searched, and anything
 * else must be absolute. Load then takes C_GetFunctionList and calls C_Initialize. functions_ is
 * set only when all of that succeeds, so it also serves as the initialised flag; Open and Reopen
 * both begin with Close.
 */
#include "tokenplugins/pkcs11/module.h"

#include <cstdint>

#include "tokenplugins/pkcs11/module_search.h"
#include "tokenplugins/pkcs11/plugin_logger.h"
#include "tokenplugins/pkcs11/settings_block.h"

namespace cvt::pkcs11 {

namespace {

// Only the low 32 bits of the pointer fit the %#010X format; the value is only logged.
unsigned Low32(const void* pointer) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointer)); }

}  // namespace

CvtStatus Module::Open(const void* settings, int size) {
    PKCS_LOG("Initializing self (Settings pointer %#010X, Size %d)\n", Low32(settings), size);
    // Closing first means a failed Open leaves no module bound, not the previous one.
    Close();
    std::string path;
    switch (ReadSettings(settings, size, &path)) {
        case SettingsBlock::kNullWithSize:
            PKCS_LOG("No settings supplied but size is not 0!\n");
            return CVT_BAD_PARAMETER;
        case SettingsBlock::kMalformed: PKCS_LOG("Incorrect settings structure\n"); return CVT_BAD_PARAMETER;
        case SettingsBlock::kEmpty: PKCS_LOG("Getting default path...\n"); break;
        case SettingsBlock::kPath: break;
    }
    // path_ changes only once the block is accepted; an empty block leaves it empty, so Load falls
    // back to the default.
    path_ = path;
    return Load();
}

CvtStatus Module::Reopen() {
    Close();
    return Load();
}

CvtStatus Module::EnsureOpen() { return initialised() ? CVT_OK : Load(); }

CvtStatus Module::Load() {
    bool loaded = false;
    // A bare name goes through the library search; an explicit path is never searched.
    if (path_.empty() || IsBareModuleName(path_)) {
        loaded = LoadModuleByName(path_.empty() ? defaultModule_ : path_, library_);
    } else {
        PKCS_LOG("Loading driver DLL: %s ...\n", path_.c_str());
        if (!IsAbsoluteModulePath(path_)) {
            PKCS_LOG("A module path must be absolute\n");
        } else if (!(loaded = library_.Load(path_))) {
            PKCS_LOG("%s\n", library_.error().c_str());
        }
    }
    if (!loaded) {
        PKCS_LOG("Failed to load library!\n");
        return CVT_NO_DRIVER;
    }
    CK_FUNCTION_LIST* list = nullptr;
    const auto getFunctionList = library_.Function<CK_C_GetFunctionList>("C_GetFunctionList");
    // A module without C_GetFunctionList is logged as CKR_FUNCTION_NOT_SUPPORTED and takes the
    // same failure path as a failed listing.
    const CK_RV listed = getFunctionList != nullptr ? getFunctionList(&list) : CKR_FUNCTION_NOT_SUPPORTED;
    if (listed != CKR_OK || list == nullptr) {
        PKCS_LOG("Failed to get function list with status %d\n", static_cast<int>(listed));
        PKCS_LOG("Failure.\n");
        library_.Unload();
        return CVT_NO_DRIVER;
    }
    // Another user of the module in this process may have initialised it already.
    const CK_RV initialised = list->C_Initialize(nullptr);
    if (initialised != CKR_OK && initialised != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        PKCS_LOG("C_Initialize failed with PKCS status %#08X\n", static_cast<unsigned>(initialised));
        library_.Unload();
        return CVT_NO_DRIVER;
    }
    functions_ = list;
    return CVT_OK;
}

void Module::Close() {
    // C_Finalize runs only after a successful Load, while the unload always runs, so Close may be
    // called with nothing open, as Open and Reopen do.
    if (functions_ != nullptr) {
        try {
            functions_->C_Finalize(nullptr);
        } catch (...) {
            PKCS_LOG("Problems with PKCS11 C_Finalize...\n");
        }
    }
    functions_ = nullptr;
    library_.Unload();
}

}  // namespace cvt::pkcs11
