// The eleven builds of the PKCS #11 plug-in as the token layer finds and
// opens them: capabilities, default modules, the rules in which vendor
// builds differ, the settings block and the resource library.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>

#include "tests/tokens/pkcs11_fixture.h"
#include "tests/tokens/raw_client.h"
#include "tests/support/build_paths.h"

namespace cv::token_test {
namespace {

// One build's expectations: the capability number it lists, its default module, and whether Delete
// without a PIN, or Init without a user PIN, answers CVT_PIN_REQUIRED.
struct Build {
    const char* name;
    unsigned capabilities;
    const char* defaultModule;
    bool deleteNeedsPin;
    bool initNeedsUserPin;
};

// pkcs11 has no default module, so Installed is false for it and its plain open must give "6".
// cvslota and cvsloth list 0x35; every other build lists 0x37.
const Build kBuilds[] = {
    {"pkcs11", 0x37, "", false, false},
    {"cvslota", 0x35, "libeTPkcs11.so", false, false},
    {"cvslotb", 0x37, "libaetpkss.so.3", true, false},
    {"cvslotc", 0x37, "libeTPkcs11.so", true, false},
    {"cvslotd", 0x37, "k1pk112.so", false, false},
    {"cvslote", 0x37, "EP2PK11.so", false, false},
    {"cvslotg", 0x37, "ep1pk111.so", false, false},
    {"cvsloth", 0x35, "dkck232.so", false, false},
    {"cvsloti", 0x37, "sadaptor.so", false, false},
    {"cvslotj", 0x37, "libgclib.so", false, false},
    {"cvslotk", 0x37, "librtpkcs11ecp.so", true, true},
};

// Whether this machine has the vendor module where a build looks for it.
bool Installed(const std::string& module) {
    // An empty name never counts as installed.
    if (module.empty()) return false;
    for (const char* folder : {"/usr/lib/pkcs11/", "/usr/lib/x86_64-linux-gnu/pkcs11/"}) {
        if (std::filesystem::exists(folder + module)) return true;
    }
    // The loader's cache is searched last; grep's zero exit status counts as found.
    return std::system(("ldconfig -p | grep -qF ' " + module + " '").c_str()) == 0;
}

// The bytes of `path` followed by a NUL; test SettingsName shows that a block without the NUL is
// refused with "4".
std::string HexSettings(const std::string& path) {
    std::vector<uint8_t> settings = BytesOf(path);
    settings.push_back(0);
    return Hex(settings);
}

TEST_F(Pkcs11Test, EachBuildOpensItsDefaultOrTheSettingsModuleAndKeepsItsRules) {
    const std::string serial = softhsm_->CreateToken("builds");
    ASSERT_FALSE(serial.empty());
    HarnessProcess harness(install_);

    std::set<std::string> expected, listed;
    for (const Build& build : kBuilds)
        expected.insert(std::string(build.name) + ".so:" + std::to_string(build.capabilities));
    // The first word is the status. From the fourth word on come name.so:capabilities entries,
    // compared as sets so their order does not matter.
    const auto devices = Words(harness.Run("devices"));
    ASSERT_GE(devices.size(), 3u);
    EXPECT_EQ(devices[0], "0");
    listed.insert(devices.begin() + 3, devices.end());
    EXPECT_EQ(listed, expected);

    const TokenRequests requests(ThroughHarness(harness));
    for (const Build& build : kBuilds) {
        SCOPED_TRACE(build.name);
        const std::string plugin = std::string(build.name) + ".so";
        // A plain open is checked only when the default module is missing, because a module that
        // is installed may really answer.
        if (!Installed(build.defaultModule)) {
            EXPECT_EQ(harness.Run("open " + plugin), "6");
        }
        // Opening with the shim's settings leads every build to the same SoftHSM2 token.
        ASSERT_EQ(harness.Run("openhex " + plugin + " " + Hex(ShimControl::Settings())), "0");
        EXPECT_EQ(requests.Tokens().names, std::vector<std::string>{serial});
        // The public object is written with an empty PIN. Builds marked deleteNeedsPin refuse to
        // delete it until kUserPin is given.
        ASSERT_EQ(requests.Write(serial, "Ipublic", "", 0, {1, 2, 3}), 0);
        EXPECT_EQ(requests.Delete(serial, "Ipublic", ""), build.deleteNeedsPin ? CVT_PIN_REQUIRED : CVT_OK);
        if (build.deleteNeedsPin) {
            EXPECT_EQ(requests.Delete(serial, "Ipublic", kUserPin), 0);
        }
        // A wrong SO PIN shows that initialisation went ahead without the user PIN.
        EXPECT_EQ(requests.Init(serial, "", "87654321", false, true),
                  build.initNeedsUserPin ? CVT_PIN_REQUIRED : CVT_WRONG_PIN);
        // Closed before the next build opens in the same harness.
        EXPECT_EQ(harness.Run("close"), "0");
    }
    // Without a QApplication there is no settings dialog to show.
    EXPECT_EQ(FirstWord(harness.Run("settings pkcs11.so")), "2");
}

TEST_F(Pkcs11Test, WithoutItsResourceLibraryNoBuildIsListedOrOpened) {
    std::filesystem::remove(install_.folder() / "Tokens" / "PkcsTokenRes.so");
    HarnessProcess harness(install_);
    // With the resource library gone, the second word of the devices answer is "0", and openhex
    // answers "2".
    EXPECT_EQ(Words(harness.Run("devices"))[1], "0");
    EXPECT_EQ(harness.Run("openhex pkcs11.so " + Hex(ShimControl::Settings())), "2");
    EXPECT_NE(PluginLog().find("PKCS dll failed to initialize: PkcsTokenRes.so not found"), std::string::npos);
}

// Every row but the first is refused. A block of 261 bytes ("/" plus 259 letters plus the NUL)
// gives "4", as a block with no NUL does. Names that are not absolute, and files that are not
// usable modules, give "6".
TEST_F(Pkcs11Test, SettingsNameAnAbsoluteModulePathEndedByANul) {
    const std::string shim = cv::testing::TestBinDir() + "/p11shim.so";
    const struct {
        const char* settings;
        std::string hex;
        const char* status;
    } rows[] = {
        {"the shim", HexSettings(shim), "0"},
        {"no NUL", Hex(BytesOf(shim)), "4"},
        {"261 bytes", HexSettings("/" + std::string(259, 'a')), "4"},
        {"a name in the current folder", HexSettings("p11shim.so"), "6"},
        {"a relative path", HexSettings("./p11shim.so"), "6"},
        {"an empty path", HexSettings(""), "6"},
        {"a missing file", HexSettings("/nonexistent/module.so"), "6"},
        {"no library", HexSettings("/etc/hostname"), "6"},
        {"a library without a function list", HexSettings((install_.folder() / "Tokens" / "PkcsTokenRes.so").string()),
         "6"},
    };
    // The working folder is where p11shim.so lies, so the relative rows would name a real file if
    // the current folder were used.
    HarnessOptions inTestFolder;
    inTestFolder.workingFolder = cv::testing::TestBinDir();
    HarnessProcess harness(install_, inTestFolder);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.settings);
        EXPECT_EQ(harness.Run("openhex pkcs11.so " + row.hex), row.status);
        if (std::string(row.status) == "0") {
            EXPECT_EQ(harness.Run("close"), "0");
        }
    }
    EXPECT_NE(PluginLog().find("Incorrect settings structure"), std::string::npos);
    EXPECT_NE(PluginLog().find("Failed to load library!"), std::string::npos);
}

// The shim is copied under cvslota's default name, and every row runs inside that folder. Only a
// search path that names the folder explicitly opens the module; "." and an empty entry are not
// enough.
TEST_F(Pkcs11Test, ADefaultModuleIsFoundByTheLoaderButNeverInTheCurrentFolder) {
    if (Installed("libeTPkcs11.so")) GTEST_SKIP() << "this machine has a module libeTPkcs11.so of its own";
    const auto vendor = install_.root() / "vendor";
    std::filesystem::create_directories(vendor);
    std::filesystem::copy_file(cv::testing::TestBinDir() + "/p11shim.so", vendor / "libeTPkcs11.so");
    const struct {
        const char* search;
        std::string libraryPath;
        const char* status;
    } rows[] = {
        {"the module's folder on the search path", vendor.string(), "0"},
        {"the current folder as '.'", ".", "6"},
        {"the current folder as an empty entry", "/nonexistent:", "6"},
        {"no search path", "", "6"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.search);
        // A new harness for each row, because the environment is fixed when the process starts.
        HarnessOptions options;
        options.environment = {{"LD_LIBRARY_PATH", row.libraryPath}};
        options.workingFolder = vendor.string();
        HarnessProcess harness(install_, options);
        EXPECT_EQ(harness.Run("open cvslota.so"), row.status);
        if (std::string(row.status) == "0") {
            EXPECT_EQ(harness.Run("close"), "0");
        }
        // A file name in the settings is looked up alike.
        EXPECT_EQ(harness.Run("openhex pkcs11.so " + HexSettings("libeTPkcs11.so")), row.status);
    }
}

// Each row sets shim control lines before its harness starts. A C_Initialize answered 0x5 blocks
// the open, while 0x191 from C_Initialize or 0x100 from C_Login still lets the read succeed.
// Exceptions map to CVT_LIBRARY_EXCEPTION, except the one from C_GetInfo, which maps to CVT_ERROR.
TEST_F(Pkcs11Test, TheModulesRefusalsAndExceptionsGiveTheirStatuses) {
    const std::string serial = softhsm_->CreateToken("refusals");
    ASSERT_FALSE(serial.empty());
    const std::vector<uint8_t> data(16, 0x42);
    const std::string settings = Hex(ShimControl::Settings());
    const struct {
        const char* module;
        std::vector<std::string> control;
        const char* opened;
        std::function<int(const TokenRequests&)> call;  // run once opened
        int status;
    } rows[] = {
        {"initialisation refused", {"answer C_Initialize 0x5"}, "6", nullptr, 0},
        {"initialised before",
         {"answer C_Initialize 0x191"},
         "0",
         [&](const TokenRequests& requests) { return requests.Read(serial, "Ikey", kUserPin).status; },
         0},
        {"logged in before",
         {"answer C_Login 0x100"},
         "0",
         [&](const TokenRequests& requests) { return requests.Read(serial, "Ikey", kUserPin).status; },
         0},
        {"login throws",
         {"throw C_Login"},
         "0",
         [&](const TokenRequests& requests) { return requests.Read(serial, "Ikey", kUserPin).status; },
         CVT_LIBRARY_EXCEPTION},
        {"slot list throws",
         {"throw C_GetSlotList"},
         "0",
         [&](const TokenRequests& requests) { return requests.Tokens().status; },
         CVT_LIBRARY_EXCEPTION},
        {"library info throws",
         {"throw C_GetInfo"},
         "0",
         [&](const TokenRequests& requests) { return requests.LibraryInfo().status; },
         CVT_ERROR},
        {"finalisation throws", {"throw C_Finalize"}, "0", nullptr, 0},
    };
    {
        // The object is written once, through the server, with the use-PIN flag set, so every read
        // passes kUserPin.
        const auto writer = Serve();
        ASSERT_EQ(ServerRequests().Write(serial, "Ikey", kUserPin, 1, data), 0);
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(row.module);
        shim_->Set(row.control);
        HarnessProcess harness(install_);
        ASSERT_EQ(harness.Run("openhex pkcs11.so " + settings), row.opened);
        // Rows without a call check only the open status.
        if (row.call) {
            EXPECT_EQ(row.call(TokenRequests(ThroughHarness(harness))), row.status);
        }
    }
    // The C_Finalize that throws leaves only this log line to show for it.
    EXPECT_NE(PluginLog().find("Problems with PKCS11 C_Finalize..."), std::string::npos);
}

}  // namespace
}  // namespace cv::token_test
