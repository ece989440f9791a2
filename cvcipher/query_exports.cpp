// The algorithm and plug-in queries, the default plug-in and random data.
#include <algorithm>
#include <vector>

#include "cvcipher/crypt_api.h"
#include "cvcipher/guid_text.h"
#include "cvcipher/host_logger.h"
#include "cvcipher/host_state.h"

using namespace cvcipher;

CRYPT_API CryptStatus Crypt_QueryAlgoList(CryptGuid* list, uint32_t* count) {
    // A null list is a size query and must come with a zero count: a null list with *count 5 is
    // refused and the count is left at 5.
    if (count == nullptr || (list == nullptr && *count != 0)) return CRYPT_INVALID;
    const PluginSet& plugins = Host().plugins;
    CLogger& log = HostLogger();
    std::vector<CryptGuid> all;
    std::vector<CryptGuid> algos;
    // Lists are joined in load order without removing duplicates, so an algorithm offered by two
    // plug-ins appears twice; plug-ins that fail to answer add nothing.
    for (uint32_t index = 0; index < plugins.size(); ++index) {
        if (!plugins.QueryAlgos(index, algos)) continue;
        CV_LOG(log, "Plugin (%s) returned %d algos\n", plugins.path(index).c_str(), static_cast<int>(algos.size()));
        for (const CryptGuid& algo : algos) CV_LOG(log, "Algo %s\n", GuidToText(algo).c_str());
        all.insert(all.end(), algos.begin(), algos.end());
    }
    // Size query: the total of the joined lists, for example 4 for two plug-ins that list two
    // algorithms each.
    if (list == nullptr) {
        *count = static_cast<uint32_t>(all.size());
        return CRYPT_OK;
    }
    // A short buffer gets the head of the list: with 4 algorithms and *count 3, three are copied
    // and the count stays 3; with *count 10, four are copied and the count becomes 4.
    const uint32_t copied = std::min(*count, static_cast<uint32_t>(all.size()));
    std::copy_n(all.begin(), copied, list);
    *count = copied;
    return CRYPT_OK;
}

CRYPT_API CryptStatus Crypt_QueryAlgoMode(CryptGuid algorithm, uint32_t mode, CryptAlgoInfo* info) {
    if (info == nullptr) return CRYPT_INVALID;
    const PluginSet& plugins = Host().plugins;
    // Only the first plug-in in load order that lists the algorithm answers, even when a later one
    // lists it too.
    const auto plugin = plugins.FindAlgoPlugin(algorithm);
    if (!plugin) return CRYPT_INVALID;
    return plugins.table(*plugin).QueryAlgoMode(algorithm, mode, info);
}

CRYPT_API CryptStatus Crypt_QueryAlgoPlugin(CryptGuid algorithm, CryptGuid* plugin) {
    if (plugin == nullptr) return CRYPT_INVALID;
    const PluginSet& plugins = Host().plugins;
    const auto index = plugins.FindAlgoPlugin(algorithm);
    // An unknown algorithm gives CRYPT_ALGO_NOT_FOUND here, whereas Crypt_QueryAlgoMode returns
    // CRYPT_INVALID for it.
    if (!index) return CRYPT_ALGO_NOT_FOUND;
    return plugins.table(*index).GetPluginGUID(plugin);
}

CRYPT_API CryptStatus Crypt_QueryPluginProperties(CryptGuid plugin, uint32_t* properties) {
    if (properties == nullptr) return CRYPT_INVALID;
    const PluginSet& plugins = Host().plugins;
    // Matched by the plug-in's own identity GUID, not by any algorithm it lists.
    const auto index = plugins.FindPlugin(plugin);
    if (!index) return CRYPT_INVALID;
    return plugins.table(*index).QueryPluginProperties(properties);
}

// The GUID is not checked against the loaded plug-ins; a later Crypt_InitW that initialises anew
// clears it.
CRYPT_API void Crypt_SetDefaultPlugin(CryptGuid plugin) {
    HostState& host = Host();
    std::lock_guard lock(host.defaultLock);
    host.defaultPlugin = plugin;
    host.defaultSet = true;
}

CRYPT_API CryptStatus Crypt_GetRandom(CryptGuid plugin, void* buffer, uint32_t length) {
    if (buffer == nullptr && length != 0) return CRYPT_INVALID;
    HostState& host = Host();
    // The default GUID is swapped for the stored one under defaultLock; with none stored, the call
    // fails before any plug-in is searched.
    if (plugin == CRYPT_DEFAULT_PLUGIN_GUID) {
        std::lock_guard lock(host.defaultLock);
        if (!host.defaultSet) return CRYPT_FAILURE;
        plugin = host.defaultPlugin;
    }
    // withRandom skips plug-ins without a GetRandom slot, so the call below never goes through an
    // empty slot, and a plug-in lacking one gives CRYPT_FAILURE.
    const auto index = host.plugins.FindPlugin(plugin, true);
    if (!index) return CRYPT_FAILURE;
    return host.plugins.table(*index).GetRandom(buffer, length);
}
