#pragma once
// The loaded cipher plug-ins, in load order; a plug-in's index in this list
// names it inside the host. Filled by Load and emptied by UnloadAll while no
// other host call is in flight; read-only in between.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cvcipher/crypt_types.h"
#include "platform/library/shared_library.h"

namespace cvcipher {

class PluginSet {
public:
    // Loads every "*.so" of the folder, in directory order; files that do not
    // load or are no cipher plug-ins are logged and skipped.
    void Load(const std::filesystem::path& folder);
    // Calls every plug-in's End slot and unloads it, in load order.
    void UnloadAll();

    size_t size() const { return plugins_.size(); }
    const CryptPluginTable& table(uint32_t index) const { return plugins_[index].table; }
    const std::string& path(uint32_t index) const { return plugins_[index].library.path(); }

    // The algorithms the plug-in lists, asked afresh; false when it fails to say.
    bool QueryAlgos(uint32_t index, std::vector<CryptGuid>& out) const;
    // The first plug-in in load order that lists the algorithm.
    std::optional<uint32_t> FindAlgoPlugin(const CryptGuid& algorithm) const;
    // The first plug-in in load order whose identity is the GUID.
    std::optional<uint32_t> FindPlugin(const CryptGuid& plugin, bool withRandom = false) const;

private:
    struct Loaded {
        cv::lib::SharedLibrary library;
        CryptPluginTable table;
    };
    void LoadPlugin(const std::string& path);

    std::vector<Loaded> plugins_;
};

}  // namespace cvcipher
