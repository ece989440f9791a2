// The default algorithms read from the machine settings, the administrators'
// group test, and how the remote-administration agent is recognised.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "cvcipher/crypt_api.h"
#include "platform/base/win32_errors.h"
#include "volume/algorithms/base_algorithms.h"
#include "client/install/builtin_group.h"
#include "client/install/driver_loading.h"
#include "volume/algorithms/guid_text.h"
#include "volume/settings/registry_layer.h"
#include "tests/support/cipher_algorithm_kinds.h"

namespace cv::volume {
namespace {

// Registers the cipher host environment at static initialisation, so its set-up runs before any
// test; the pointer is kept only to make the call happen.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new cv::testing::CipherHostEnvironment);

// The value every well-formed case below must parse to.
constexpr CryptGuid kSample = {0x79D26943, 0xC791, 0x4889, {0x8B, 0x56, 0x95, 0x14, 0x34, 0x6B, 0x95, 0x9E}};

// Only the exact braced shape parses, with hex digits of either case. Missing or extra braces,
// spaces, moved dashes, non-hex characters, signs, "0x" prefixes and the empty text all fail.
TEST(GuidText, OnlyBracedHexInTheExactShapeParses) {
    const struct {
        const char* text;
        bool parses;
    } cases[] = {
        {"{79D26943-C791-4889-8B56-9514346B959E}", true},   {"{79d26943-c791-4889-8b56-9514346b959e}", true},
        {"79D26943-C791-4889-8B56-9514346B959E", false},    {"{79D26943-C791-4889-8B56-9514346B959E", false},
        {"{79D26943-C791-4889-8B56-9514346B959E} ", false}, {" {79D26943-C791-4889-8B56-9514346B959E}", false},
        {"{79D26943C791-4889-8B56-9514346B959E-}", false},  {"{79D26943-C791-4889-8B569514346B959E}", false},
        {"{79D2694G-C791-4889-8B56-9514346B959E}", false},  {"{+9D26943-C791-4889-8B56-9514346B959E}", false},
        {"{0x9D2694-C791-4889-8B56-9514346B959E}", false},  {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Seeded with non-zero fields, so the check below sees a failed parse reset the GUID to
        // zero instead of leaving it as it was.
        CryptGuid guid{1, 2, 3, {4}};
        EXPECT_EQ(ParseBracedGuid(c.text, guid), c.parses);
        EXPECT_EQ(guid, c.parses ? kSample : CryptGuid{});
        EXPECT_EQ(StringToGuid(c.text), c.parses ? kSample : CryptGuid{});
    }
    // A null text gives the zero GUID rather than failing.
    EXPECT_EQ(StringToGuid(nullptr), CryptGuid{});
}

// Writes to the machine hive of the registry layer; TearDown deletes all four defaults so each
// test starts with none stored.
class BaseAlgorithms : public ::testing::Test {
protected:
    // An ASSERT in a helper only returns from the helper, so the calling test carries on after a
    // failed write.
    static void Store(const char* name, const std::string& text) {
        ASSERT_EQ(WriteRegistryString(Hive::LocalMachine, kMainKey, name, text), 0u);
    }
    void TearDown() override {
        for (const char* name : {"BaseCryptPlugin", "BaseCryptAlgo", "BaseHashAlgo", "BaseBulkCryptAlgo"}) {
            DeleteRegistryValue(Hive::LocalMachine, kMainKey, name);
        }
    }
};

// The algorithm the host offers with a wide block and a 32-byte key (AES-256
// today), and its 32-byte hash (SHA-256): what the readers fall back to.
CryptAlgoInfo Described(const CryptGuid& algorithm, uint32_t mode) {
    // Zero-initialised, so a failed query yields empty sizes and name instead of stack contents.
    CryptAlgoInfo info{};
    EXPECT_EQ(Crypt_QueryAlgoMode(algorithm, mode, &info), CRYPT_OK);
    return info;
}
// A cipher counts as strong when the host describes it in CBC mode with a 16-byte block, a 32-byte
// key and "AES" in its name.
void ExpectStrongCipher(const CryptGuid& cipher) {
    const CryptAlgoInfo info = Described(cipher, CRYPT_MODE_CBC);
    EXPECT_EQ(info.blockSize, 16u) << info.algorithmName;
    EXPECT_EQ(info.keySize, 32u) << info.algorithmName;
    EXPECT_NE(std::string(info.algorithmName).find("AES"), std::string::npos) << info.algorithmName;
}
// A hash is queried with no mode and must report a 32-byte block and "SHA" in its name.
void ExpectStrongHash(const CryptGuid& hash) {
    const CryptAlgoInfo info = Described(hash, CRYPT_MODE_NONE);
    EXPECT_EQ(info.blockSize, 32u) << info.algorithmName;
    EXPECT_NE(std::string(info.algorithmName).find("SHA"), std::string::npos) << info.algorithmName;
}

// Lists are split at '/'; entries that are not braced GUIDs, or that the host does not take as a
// cipher, are skipped, and the first remaining entry wins. A trailing space spoils the only entry,
// and an empty or missing value gives nothing, so the getters fall back to the strongest cipher.
TEST_F(BaseAlgorithms, ListsGiveTheirFirstEntryTheCipherHostTakesElseTheStrongest) {
    const std::string aes = "{79D26943-C791-4889-8B56-9514346B959E}";
    const std::string des = "{4076EA4A-83DD-4F2B-BF9F-F9A76801DAD8}";
    const std::string unknown = "{00000000-1111-2222-3333-444444444444}";
    // Skipped in a cipher list because the host has no CBC mode for it.
    const std::string sha1 = "{BD002DCB-5DA6-47EC-9BE0-1F32A1E5E791}";  // a hash: no CBC mode
    const struct {
        std::string list;  // "-": no value
        CryptGuid listed;  // what the list itself gives; zero: no entry the host takes
    } cases[] = {
        {unknown + "/" + aes, CVALGOPEN_GUID_AES},
        {aes + "/" + unknown, CVALGOPEN_GUID_AES},
        {sha1 + "/not a guid/" + aes, CVALGOPEN_GUID_AES},
        {"//" + aes, CVALGOPEN_GUID_AES},
        {des, CVALGOPEN_GUID_DES},  // an administrator's choice stands
        {unknown, CryptGuid{}},
        {aes + " ", CryptGuid{}},
        {"", CryptGuid{}},
        {"-", CryptGuid{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        // Both cipher settings are stored identically and must be read the same way.
        for (const char* name : {"BaseCryptAlgo", "BaseBulkCryptAlgo"}) {
            if (c.list == "-") {
                DeleteRegistryValue(Hive::LocalMachine, kMainKey, name);
            } else {
                Store(name, c.list);
            }
            EXPECT_EQ(ReadAlgoListSetting(name), c.listed) << name;
        }
        // A zero result from the list alone means the getters must choose a strong cipher
        // themselves.
        if (c.listed == CryptGuid{}) {
            ExpectStrongCipher(GetBaseCryptAlgo());
            ExpectStrongCipher(GetBaseBulkCryptAlgo());
        } else {
            EXPECT_EQ(GetBaseCryptAlgo(), c.listed);
            EXPECT_EQ(GetBaseBulkCryptAlgo(), c.listed);
        }
    }
}

// ReadGuidSetting takes one GUID only: a two-entry list reads as zero. Both a rejected value and a
// hash the host does not offer make GetBaseHashAlgo fall back to a strong hash.
TEST_F(BaseAlgorithms, SingleGuidsAreTakenAsTheyStandElseTheStrongestHash) {
    EXPECT_EQ(ReadGuidSetting("BaseHashAlgo"), CryptGuid{});
    ExpectStrongHash(GetBaseHashAlgo());
    Store("BaseHashAlgo", "{BD002DCB-5DA6-47EC-9BE0-1F32A1E5E791}");
    Store("BaseCryptPlugin", "{CA72E605-BA3A-4FED-BDE4-D1B9BC92F598}");
    EXPECT_EQ(GetBaseHashAlgo(), CVALGOPEN_GUID_SHA1);
    EXPECT_EQ(GetBaseCryptPlugin(), CVALGOPEN_PLUGIN_GUID);
    Store("BaseHashAlgo", "{BD002DCB-5DA6-47EC-9BE0-1F32A1E5E791}/{79D26943-C791-4889-8B56-9514346B959E}");
    EXPECT_EQ(ReadGuidSetting("BaseHashAlgo"), CryptGuid{}) << "not a list";
    ExpectStrongHash(GetBaseHashAlgo());
    Store("BaseHashAlgo", "{00000000-1111-2222-3333-444444444444}");  // a hash the host does not offer
    ExpectStrongHash(GetBaseHashAlgo());
}

// The set-up writes each default that has no value, and never one that has
// a value, whatever it holds; a second run changes nothing.
TEST_F(BaseAlgorithms, TheSetUpWritesOnlyTheDefaultsThatAreMissing) {
    const char* const kNames[] = {"BaseCryptPlugin", "BaseCryptAlgo", "BaseBulkCryptAlgo", "BaseHashAlgo"};
    const struct {
        const char* name;
        const char* kept;  // a value there before, which stays; null: none
    } cases[] = {{"BaseCryptPlugin", nullptr},
                 {"BaseCryptAlgo", "{4076EA4A-83DD-4F2B-BF9F-F9A76801DAD8}"},
                 {"BaseBulkCryptAlgo", "not a GUID"},
                 {"BaseHashAlgo", ""}};
    // Each round clears all four values and stores at most one kept value, whether it is a GUID,
    // junk text or empty.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : kNames) DeleteRegistryValue(Hive::LocalMachine, kMainKey, name);
        if (c.kept != nullptr) Store(c.name, c.kept);
        // WriteMissingBaseDefaults reports 0 when it succeeds.
        ASSERT_EQ(WriteMissingBaseDefaults(), 0u);
        for (const char* name : kNames) {
            if (c.kept != nullptr && std::string(name) == c.name) {
                EXPECT_EQ(ReadRegistryString(Hive::LocalMachine, kMainKey, name), c.kept);
                continue;
            }
            CryptGuid written{};
            ASSERT_TRUE(ParseBracedGuid(ReadRegistryString(Hive::LocalMachine, kMainKey, name), written)) << name;
            // A plug-in is checked by drawing random bytes from it, not by its name.
            if (std::string(name) == "BaseCryptPlugin") {
                uint8_t probe[8];
                EXPECT_EQ(Crypt_GetRandom(written, probe, sizeof probe), CRYPT_OK) << "a random source";
            } else if (std::string(name) == "BaseHashAlgo") {
                ExpectStrongHash(written);
            } else {
                ExpectStrongCipher(written);
            }
        }
        // After the first run, BaseCryptAlgo is overwritten with a GUID the host does not take. A
        // second run must keep it, since the rule is whether a value exists, not whether it is
        // usable.
        const std::string before = ReadRegistryString(Hive::LocalMachine, kMainKey, "BaseCryptAlgo");
        Store("BaseCryptAlgo", "{00000000-1111-2222-3333-444444444444}");
        ASSERT_EQ(WriteMissingBaseDefaults(), 0u);
        EXPECT_EQ(ReadRegistryString(Hive::LocalMachine, kMainKey, "BaseCryptAlgo"),
                  "{00000000-1111-2222-3333-444444444444}")
            << "was " << before;
    }
}

// Without a default plug-in that has a random source, random bytes come
// from the first plug-in that has one.
TEST_F(BaseAlgorithms, TheDefaultPluginFallsBackToOneWithARandomSource) {
    const std::string unknown = "{00000000-1111-2222-3333-444444444444}";
    const struct {
        const char* name;
        std::string value;  // empty: none
    } cases[] = {{"unset", ""}, {"unknown", unknown}, {"not a GUID", "cvalgopen"}};
    uint8_t probe[16] = {};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteRegistryValue(Hive::LocalMachine, kMainKey, "BaseCryptPlugin");
        if (!c.value.empty()) Store("BaseCryptPlugin", c.value);
        // Whatever the stored value, the plug-in chosen is non-zero and yields random bytes.
        const CryptGuid plugin = GetBaseCryptPlugin();
        EXPECT_NE(plugin, CryptGuid{});
        EXPECT_EQ(Crypt_GetRandom(plugin, probe, sizeof probe), CRYPT_OK);
        // Clearing the process default checks that GetRandomBytes still finds a plug-in with a
        // random source by itself.
        Crypt_SetDefaultPlugin(CryptGuid{});
        EXPECT_EQ(GetRandomBytes(probe, sizeof probe), CRYPT_OK) << "no default of the process";
    }
    Store("BaseCryptPlugin", "{CA72E605-BA3A-4FED-BDE4-D1B9BC92F598}");
    EXPECT_EQ(GetBaseCryptPlugin(), CVALGOPEN_PLUGIN_GUID) << "a named plug-in with a random source";
}

// The answer and the membership of IsMemberOfBuiltinGroup in a child that
// runs as `uid` with `groups`, packed as result * 2 + member.
int GroupTestAs(uid_t uid, gid_t gid, std::vector<gid_t> groups, uint32_t rid) {
    // The fork keeps the identity change out of the test process. Groups and gid are set before
    // setuid, because once the uid is dropped the child may no longer change them; exit code 100
    // flags a failed switch.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(100);
        bool member = false;
        const uint32_t result = IsMemberOfBuiltinGroup(rid, &member);
        ::_exit(int(result * 2 + (member ? 1 : 0)));
    }
    int status = 0;
    // -1 when the child was not waited for or did not exit normally.
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(BuiltinGroup, AdministratorsAreRootAndTheAdministeringGroups) {
    bool member = false;
    // Every caller counts as a member of kBuiltinUsers, and not as a member of RID 547.
    EXPECT_EQ(IsMemberOfBuiltinGroup(kBuiltinUsers, &member), 0u);
    EXPECT_TRUE(member);
    EXPECT_EQ(IsMemberOfBuiltinGroup(547, &member), 0u);
    EXPECT_FALSE(member);
    // A null output pointer is refused before any membership test.
    EXPECT_EQ(IsMemberOfBuiltinGroup(kBuiltinAdministrators, nullptr), win32::kInvalidParameter);
    // The rest needs root, both to count root as an administrator and to fork children that become
    // another user.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run as other users";
    }
    EXPECT_EQ(IsMemberOfBuiltinGroup(kBuiltinAdministrators, &member), 0u);
    EXPECT_TRUE(member);

    // One arbitrary ID serves as both uid and gid, with no supplementary groups unless a case adds
    // one.
    constexpr uid_t kUser = 61010;
    EXPECT_EQ(GroupTestAs(kUser, kUser, {}, kBuiltinAdministrators), 0) << "no group of the administrators";
    EXPECT_EQ(GroupTestAs(kUser, kUser, {}, kBuiltinUsers), 1);
    const group* sudo = ::getgrnam("sudo");
    if (sudo == nullptr) {
        GTEST_SKIP() << "needs the group sudo";
    }
    // Membership of sudo counts either as a supplementary group or as the effective group.
    EXPECT_EQ(GroupTestAs(kUser, kUser, {sudo->gr_gid}, kBuiltinAdministrators), 1) << "a supplementary group";
    EXPECT_EQ(GroupTestAs(kUser, sudo->gr_gid, {}, kBuiltinAdministrators), 1) << "the effective group";
}

// The file name must end in "cvnrcs", in any case, with at least one character before it. The bare
// name, a longer suffix such as ".sh", another program and the empty path are all rejected.
TEST(RemoteAgent, IsKnownByTheEndOfItsFileName) {
    const struct {
        const char* path;
        bool agent;
    } cases[] = {
        {"/opt/cryvane/cvnrcs", true},
        {"/opt/cryvane/CVNRCS", true},
        {"/opt/cryvane/mycvnrcs", true},
        {"xcvnrcs", true},
        {"cvnrcs", false},
        {"/opt/cryvane/cvnrcs.sh", false},
        {"/opt/cryvane/cvhub", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsRemoteAgentProgram(c.path), c.agent) << c.path;
}

}  // namespace
}  // namespace cv::volume
