/*
 * Gives settings tests a UserRootTest with static helpers that write raw or DWORD values straight
 * into a hive through the registry layer and read DWORDs back. Tests can then plant values before
 * the code under test reads them, and check afterwards what it stored.
 */
#pragma once
// Settings tests: a fresh state root and user folders for each test, and
// direct access to the stored values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/registry/hive_store.h"
#include "tests/support/user_root.h"
#include "volume/settings/registry_layer.h"

namespace cv::volume::testing {

class SettingsTest : public UserRootTest {
protected:
    // These helpers are void, so a failed ASSERT returns only from the helper, and the calling
    // test keeps running.
    static void Store(Hive hive, const std::string& key, const std::string& name, uint32_t type,
                      const std::vector<uint8_t>& data) {
        ASSERT_EQ(WriteRegistryValue(hive, key, name, type, data.data(), data.size()), 0u) << name;
    }
    static void StoreDword(Hive hive, const std::string& key, const std::string& name, uint32_t value) {
        ASSERT_EQ(WriteRegistryDword(hive, key, name, value), 0u) << name;
    }
    // Machine-wide DWORDs always go under kMainKey in the LocalMachine hive.
    static void StoreMachine(const std::string& name, uint32_t value) {
        StoreDword(Hive::LocalMachine, kMainKey, name, value);
    }
    static std::optional<uint32_t> Stored(Hive hive, const std::string& key, const std::string& name) {
        return ReadRegistryDwordValue(hive, key, name);
    }
    // Copies the text's characters with no terminating null added.
    static std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }
};

}  // namespace cv::volume::testing
