/*
 * Wraps dlopen, dlsym and dlclose in a move-only owner of one library handle, and lists and
 * locates plug-in files. Load unloads any library already held, records the path, then keeps
 * either the handle or the loader's message; Symbol and Function look names up in that handle.
 * ListFiles filters a directory's entries by name suffix and keeps regular files, and ModuleFolder
 * finds the folder of the file holding an address.
 */
#include "platform/library/shared_library.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <memory>
#include <system_error>
#include <utility>

#include "platform/base/state_root.h"
#include "platform/base/text.h"

namespace cv::lib {

SharedLibrary::~SharedLibrary() { Unload(); }

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)), error_(std::move(other.error_)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
    // A self-move would otherwise unload the handle it is about to keep.
    if (this != &other) {
        Unload();
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
        error_ = std::move(other.error_);
    }
    return *this;
}

bool SharedLibrary::Load(const std::string& path) {
    // path_ and error_ are reset before any check, so path() reports the path last tried even on
    // failure.
    Unload();
    path_ = path;
    error_.clear();
    if (path.empty()) {
        error_ = "empty library path";
        return false;
    }
    // RTLD_LOCAL keeps plug-ins exporting the same names from resolving
    // each other's symbols.
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* message = ::dlerror();
        // dlerror can return null; the fallback keeps error() non-empty on every failure.
        error_ = message != nullptr ? message : "cannot load " + path;
        return false;
    }
    return true;
}

void SharedLibrary::Unload() {
    if (handle_ != nullptr) {
        ::dlclose(handle_);
        handle_ = nullptr;
    }
}

void* SharedLibrary::Symbol(const char* name) const {
    // With no library loaded or no name, the lookup is skipped and yields null.
    if (handle_ == nullptr || name == nullptr) {
        return nullptr;
    }
    return ::dlsym(handle_, name);
}

std::vector<std::filesystem::path> ListFiles(const std::filesystem::path& folder, std::string_view suffix,
                                             SuffixCase suffixCase) {
    std::vector<std::filesystem::path> files;
    // closedir is the deleter, so the directory is closed on every return.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) {
        return files;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string_view name(entry->d_name);
        // Shorter names cannot end in the suffix; the check also keeps substr in range.
        if (name.size() < suffix.size()) {
            continue;
        }
        // For "a.so" the last three characters are ".so"; for "c.so.1" they are "o.1", so it is
        // skipped.
        const std::string_view ending = name.substr(name.size() - suffix.size());
        if (suffixCase == SuffixCase::kExact ? ending != suffix : !EqualsNoCase(ending, suffix)) {
            continue;
        }
        std::filesystem::path full = folder / entry->d_name;
        struct stat st {};
        // stat follows symbolic links, so a link to a regular file is listed; a directory such as
        // one named "dir.so" is not.
        if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            files.push_back(std::move(full));
        }
    }
    return files;
}

std::filesystem::path ModuleFolder(const void* address) {
    Dl_info info{};
    // Only an absolute name is used; canonical resolves links so the parent is the real folder.
    if (::dladdr(address, &info) != 0 && info.dli_fname != nullptr && info.dli_fname[0] == '/') {
        std::error_code ec;
        std::filesystem::path file = std::filesystem::canonical(info.dli_fname, ec);
        if (!ec) {
            return file.parent_path();
        }
    }
    // The main program is reported by the name it was started with, which
    // may be relative: its own folder is known exactly from /proc.
    return ProgramFolder();
}

}  // namespace cv::lib
