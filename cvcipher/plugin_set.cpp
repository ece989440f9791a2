/*
 * Loads plug-in libraries from a folder, asks each one's exported entry to fill a slot table, and
 * keeps only those whose required slots are all filled, in load order. Every later query goes
 * through these tables. The find methods scan in load order, so the first plug-in loaded wins.
 * UnloadAll calls End and unloads each library, then empties the list, so indices taken before it
 * no longer name anything.
 */
#include "cvcipher/plugin_set.h"

#include <algorithm>

#include "cvcipher/host_logger.h"
#include "platform/base/last_error.h"

namespace cvcipher {

namespace {

constexpr const char* kEntryName = "CryptPluginEntry";
constexpr const char* kPluginSuffix = ".so";

// A plug-in that leaves a slot empty that the host calls unconditionally would
// crash every later call, so it is refused at load. DuplicateContext, GetRandom
// and End may be empty.
bool HasRequiredSlots(const CryptPluginTable& t) {
    return t.GetPluginGUID && t.QueryPluginProperties && t.QueryAlgoList && t.QueryAlgoMode && t.CreateContext &&
           t.DestroyContext && t.QueryContext && t.LoadKey && t.LoadIV && t.RetrieveIV && t.Encrypt && t.Decrypt;
}

}  // namespace

void PluginSet::Load(const std::filesystem::path& folder) {
    for (const auto& file : cv::lib::ListFiles(folder, kPluginSuffix)) LoadPlugin(file.string());
}

void PluginSet::LoadPlugin(const std::string& path) {
    CLogger& log = HostLogger();
    CV_LOG(log, "Loading plugin: %s\n", path.c_str());
    // Value-initialised so that slots the entry leaves unset read as null for HasRequiredSlots.
    Loaded plugin{};
    if (!plugin.library.Load(path)) {
        CV_LOG(log, "LoadLibrary failed\n");
        return;
    }
    const auto entry = plugin.library.Function<CryptPluginEntryFn>(kEntryName);
    if (entry == nullptr) {
        CV_LOG(log, "GetProcAddress failed\n");
        return;  // the library unloads with `plugin`
    }
    // The entry runs before the check because only it fills the table.
    entry(&plugin.table);
    if (!HasRequiredSlots(plugin.table)) {
        CV_LOG(log, "Plugin %s leaves required entries empty: not used\n", path.c_str());
        // The entry has already run, so a refused plug-in still gets its End before its library
        // unloads with `plugin`.
        if (plugin.table.End) plugin.table.End();
        return;
    }
    // Moved into the list, so the library stays loaded for as long as its entry remains there.
    plugins_.push_back(std::move(plugin));
}

void PluginSet::UnloadAll() {
    for (Loaded& plugin : plugins_) {
        if (plugin.table.End) plugin.table.End();
        plugin.library.Unload();
    }
    plugins_.clear();
}

bool PluginSet::QueryAlgos(uint32_t index, std::vector<CryptGuid>& out) const {
    const CryptPluginTable& t = table(index);
    uint32_t count = 0;
    // Two calls: a null buffer asks for the count, then a buffer of that size is filled.
    if (t.QueryAlgoList(nullptr, &count) != CRYPT_OK) return false;
    out.assign(count, CryptGuid{});
    uint32_t filled = count;
    // A zero count skips the second call and leaves `out` empty.
    if (count > 0 && t.QueryAlgoList(out.data(), &filled) != CRYPT_OK) return false;
    // Never trust a count larger than the buffer handed over.
    out.resize(std::min(filled, count));
    return true;
}

std::optional<uint32_t> PluginSet::FindAlgoPlugin(const CryptGuid& algorithm) const {
    std::vector<CryptGuid> algos;
    for (uint32_t index = 0; index < plugins_.size(); ++index) {
        if (!QueryAlgos(index, algos)) continue;
        if (std::find(algos.begin(), algos.end(), algorithm) != algos.end()) return index;
    }
    CV_LOG(HostLogger(), "FindAlgoPlugin failed OK\n");
    return std::nullopt;
}

std::optional<uint32_t> PluginSet::FindPlugin(const CryptGuid& plugin, bool withRandom) const {
    for (uint32_t index = 0; index < plugins_.size(); ++index) {
        const CryptPluginTable& t = table(index);
        CryptGuid identity{};
        // A plug-in whose identity query fails is passed over, as if its GUID differed.
        if (t.GetPluginGUID(&identity) != CRYPT_OK || !(identity == plugin)) continue;
        // With withRandom, a matching plug-in without GetRandom is skipped, so callers may call
        // that slot unchecked.
        if (withRandom && t.GetRandom == nullptr) continue;
        return index;
    }
    return std::nullopt;
}

}  // namespace cvcipher
