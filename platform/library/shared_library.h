#pragma once
// Loading libraries and plug-ins at run time.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace cv::lib {

// A loaded library (dlopen). Move-only; unloads on destruction.
class SharedLibrary {
public:
    SharedLibrary() = default;
    ~SharedLibrary();
    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Loads by path (or by file name through the library search path). On
    // failure returns false and keeps the loader's message in error().
    bool Load(const std::string& path);
    void Unload();
    bool loaded() const { return handle_ != nullptr; }
    void* Symbol(const char* name) const;
    template <typename Fn>
    Fn Function(const char* name) const {
        return reinterpret_cast<Fn>(Symbol(name));
    }
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }

private:
    void* handle_ = nullptr;
    std::string path_;
    std::string error_;
};

enum class SuffixCase { kExact, kIgnore };

// Regular files of a folder whose names end in the suffix (".so"), compared
// exactly or without regard to ASCII case, in the order the directory returns
// them (readdir), as full paths. A missing folder gives an empty list.
std::vector<std::filesystem::path> ListFiles(const std::filesystem::path& folder, std::string_view suffix,
                                             SuffixCase suffixCase = SuffixCase::kExact);

// Folder of the library or executable that holds the given address (dladdr):
// "the module's own folder" for a library.
std::filesystem::path ModuleFolder(const void* address);

}  // namespace cv::lib
