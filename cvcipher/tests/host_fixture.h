#pragma once
// A plug-in folder of the test plug-ins in a fresh state root, and access to
// the test hooks of the copies the host loads.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

#include "cvcipher/crypt_api.h"
#include "cvcipher/tests/test_plugin_ids.h"
#include "tests/support/scoped_state_root.h"
#include "tests/support/build_paths.h"

class CipherHostTest : public ::testing::Test {
protected:
    static constexpr const char* kA = "cvcipher_test_plugin_a";
    static constexpr const char* kB = "cvcipher_test_plugin_b";
    static constexpr const char* kNoEntry = "cvcipher_test_no_entry";

    void TearDown() override { Crypt_End(); }

    std::filesystem::path Folder() const { return root_.path() / "CryptPlugins"; }

    // Fills the plug-in folder with the named test plug-ins and initialises the host.
    void InitWith(std::initializer_list<const char*> plugins, bool withJunk = false) {
        ASSERT_TRUE(root_.valid());
        std::filesystem::create_directories(Folder());
        for (const char* name : plugins) {
            const std::string file = std::string(name) + ".so";
            std::filesystem::copy_file(std::filesystem::path(cv::testing::TestBinDir()) / "cvcipher_plugins" / file,
                                       Folder() / file);
        }
        if (withJunk) std::ofstream(Folder() / "junk.so") << "this is no library\n";
        ASSERT_EQ(Crypt_InitA(Folder().c_str()), CRYPT_OK);
    }

    // A test hook of a loaded plug-in copy.
    template <typename Fn>
    Fn Hook(const char* plugin, const char* name) const {
        const std::string path = (Folder() / (std::string(plugin) + ".so")).string();
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr) return nullptr;
        Fn fn = reinterpret_cast<Fn>(dlsym(handle, name));
        dlclose(handle);  // drops only the reference taken just now
        return fn;
    }
    int LiveContexts(const char* plugin) const {
        auto fn = Hook<int (*)()>(plugin, "TestPluginLiveContexts");
        return fn ? fn() : -1;
    }

    cv::test::ScopedStateRoot root_;
};
