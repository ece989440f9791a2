// Key building: the layout of key material from each source, the codes of
// every refusal, the boxes of an interactive build, the token object read
// through a stand-in of the token layer, and logs that hold no secret.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "volume/helpers/program_context.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/user_root.h"
#include "volume/keys/key_build.h"
#include "tests/support/token_stand_in.h"
#include "volume/settings/key_mode_setting.h"
#include "volume/settings/registry_layer.h"
#include "volume/tests/lock_fault.h"

namespace cv::volume::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// Deterministic bytes that differ by seed: seed 1 starts at 31 + 0xA0 = 0xBF, then steps by 7
// (0xC6, 0xCD, ...), wrapping modulo 256.
Bytes Pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(seed * 31 + i * 7 + 0xA0);
    return bytes;
}

// Expected password bytes, low byte first per character, matching what MakePassword passes on;
// u"Q#7" gives 6 bytes.
Bytes Utf16(const std::u16string& text) {
    Bytes bytes;
    for (const char16_t c : text) {
        bytes.push_back(uint8_t(c & 0xFF));
        bytes.push_back(uint8_t(c >> 8));
    }
    return bytes;
}

// Upper-case hex, the form in which key bytes could appear in a log; TearDown searches for these
// strings.
std::string Hex(const Bytes& bytes) {
    std::string text;
    char digits[3];
    for (const uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", b);
        text += digits;
    }
    return text;
}

// The passwords and key bytes the tests use; none may reach a log.
// Its "#" never appears in the temporary paths the log also records.
const std::string kPassword = "Q#7";
const std::string kLongPassword = "Zebra-Tulip-Quartz-Mango-Velvet!";  // 32 characters
// Two different 64-byte keys, one for key files and one for the token object "Ikey".
const Bytes kFileKey = Pattern(64, 1);
const Bytes kTokenKey = Pattern(64, 2);

class KeyBuildTest : public UserRootTest {
protected:
    // Each test logs to a fresh file under its user root, configures the token plug-in path under
    // the main key, and stores kTokenKey as the object "Ikey".
    void SetUp() override {
        UserRootTest::SetUp();
        log_ = root() / "program.log";
        ProgramLogger().Init(true, log_.string());
        ASSERT_EQ(WriteRegistryString(Hive::LocalMachine, kMainKey, "KeyPath", "pkcs11.so"), 0u);
        tokens_.state().objects["Ikey"] = kTokenKey;
    }
    // Logging is stopped before the log is read so every line is in the file; then the log is
    // scanned for each secret.
    void TearDown() override {
        ProgramLogger().Init(false, "");
        const std::string log = ReadFile(log_);
        // The secrets are both passwords and the first 8 bytes of each key, as hex and as raw
        // bytes.
        for (const std::string& secret :
             {kPassword, kLongPassword, Hex(kFileKey).substr(0, 16), Hex(kTokenKey).substr(0, 16),
              std::string(kFileKey.begin(), kFileKey.begin() + 8),
              std::string(kTokenKey.begin(), kTokenKey.begin() + 8)}) {
            EXPECT_EQ(log.find(secret), std::string::npos) << "a secret in the log";
        }
        // The field name must be absent, since logging it would reveal the password's length.
        EXPECT_EQ(log.find("keySrcSize"), std::string::npos) << "the password's length in the log";
        UserRootTest::TearDown();
    }

    // Writes a key file under root()/keys and returns its path.
    std::string KeyFile(const std::string& name, const Bytes& bytes) {
        const auto path = root() / "keys" / name;
        WriteFile(path, std::string(bytes.begin(), bytes.end()));
        return path.string();
    }

    // One build's outcome: material keeps the reported length's bytes, and restZero says whether
    // every byte past them is zero.
    struct Built {
        uint32_t status;
        Bytes material;  // the length's bytes
        KeyBuildSizes sizes;
        bool restZero;  // the rest of the 512 bytes
    };
    static Built Build(const void* source, uint32_t size, const char* object, const std::string& file,
                       uint32_t flags = 0, const char* pin = nullptr) {
        uint8_t out[kKeyMaterialSize];
        // Sentinels show whether KeyBuild overwrites or clears each output: out filled with 0xEE,
        // length 0xEEEE and sizes 9.
        std::memset(out, 0xEE, sizeof out);
        uint32_t length = 0xEEEE;
        KeyBuildSizes sizes{9, 9, 9};
        Built built{KeyBuild(out, &length, source, size, object, pin, file.empty() ? nullptr : file.c_str(), nullptr,
                             31, flags, "Caption", &sizes),
                    {},
                    sizes,
                    true};
        // A length beyond the buffer, such as the untouched sentinel, leaves material empty and
        // restZero true.
        if (length > kKeyMaterialSize) return built;
        built.material.assign(out, out + length);
        for (uint32_t i = length; i < kKeyMaterialSize; ++i) built.restZero &= out[i] == 0;
        return built;
    }
    // Runs MakePassword instead, mapping its bool to status 0 or 1.
    static Built Password(uint32_t kmode, const char* password, const char* object, const std::string& file,
                          bool refuse = false) {
        uint8_t out[kKeyMaterialSize];
        uint32_t length = 0;
        KeyBuildSizes sizes{};
        const bool made =
            MakePassword(kmode, out, &length, password, object, file.empty() ? nullptr : file.c_str(), refuse, &sizes);
        // The length is clamped to the buffer so a stray value cannot read past out.
        Built built{made ? 0u : 1u, Bytes(out, out + std::min(length, kKeyMaterialSize)), sizes, true};
        for (uint32_t i = length; i < kKeyMaterialSize; ++i) built.restZero &= out[i] == 0;
        return built;
    }
    // Concatenates parts in order, the expected layout of built material.
    static Bytes Join(std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    }

    std::filesystem::path log_;
    TokenStandIn tokens_;
    RecordingBoxes boxes_;
};

// Material is password, then token object, then key file, each only when its mode bit is set;
// sizes gives each part's byte count.
TEST_F(KeyBuildTest, SourcesFollowEachOtherInTheirOrder) {
    const std::string file = KeyFile("key.bin", kFileKey);
    const std::string longer = KeyFile("longer.bin", Join({kFileKey, Bytes{1}}));
    const Bytes password = Utf16(u"Q#7");
    const struct {
        uint32_t kmode;
        const char* object;
        std::string file;
        Bytes material;
        KeyBuildSizes sizes;
    } cases[] = {
        {kKeyModePassword, nullptr, "", password, {6, 0, 0}},
        {kKeyModePassword | kKeyModeKeyFile, nullptr, file, Join({password, kFileKey}), {6, 0, 64}},
        {kKeyModePassword | kKeyModeKeyFile, nullptr, longer, Join({password, kFileKey}), {6, 0, 64}},
        {kKeyModeKeyFile, "Ikey", file, kFileKey, {0, 0, 64}},  // sources without their flag are dropped
        {7, "Ikey", file, Join({password, kTokenKey, kFileKey}), {6, 64, 64}},
        {kKeyModeTokenObject, "Ikey", "", kTokenKey, {0, 64, 0}},
    };
    // Each row runs MakePassword, which builds interactively; no row may show a box.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kmode);
        const Built built = Password(c.kmode, kPassword.c_str(), c.object, c.file);
        EXPECT_EQ(built.status, 0u);
        EXPECT_EQ(built.material, c.material);
        EXPECT_TRUE(built.restZero);
        EXPECT_EQ(built.sizes.source, c.sizes.source);
        EXPECT_EQ(built.sizes.token, c.sizes.token);
        EXPECT_EQ(built.sizes.keyFile, c.sizes.keyFile);
    }
    // UTF-8 text becomes its UTF-16 characters, an astral one a pair.
    EXPECT_EQ(Password(kKeyModePassword, "\xC3\xA9\xF0\x9F\x98\x80", nullptr, "").material, Utf16(u"\u00E9\U0001F600"));
    EXPECT_TRUE(boxes_.shown.empty());
    EXPECT_NE(ReadFile(log_).find("_KeyBuild: keySrc=yes objectName=Ikey fileName="), std::string::npos);
    // The folder is remembered because MakePassword sets kKeyBuildRememberFolder.
    EXPECT_EQ(GetLastKeyDir(), (root() / "keys").string()) << "the key file's folder is remembered";
    EXPECT_EQ(tokens_.state().plugin, "pkcs11.so");
    // Every device opened during these builds was closed.
    EXPECT_EQ(tokens_.state().opened, tokens_.state().closed);
}

// Each unreadable key file maps to its status and, only in interactive builds, to one error box
// with the caller's caption.
TEST_F(KeyBuildTest, KeyFileFaultsGetTheirCodeAndBox) {
    const std::string folder = (root() / "keys" / "folder").string();
    std::filesystem::create_directories(folder);
    const std::string fifo = (root() / "keys" / "fifo").string();
    // A named pipe is expected to give the generic read error, like a directory.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A regular file used as a folder makes the path below it not found.
    const std::string plain = KeyFile("plain.txt", {1, 2, 3});
    const struct {
        std::string file;
        uint32_t status;
        const char* box;
    } cases[] = {
        {KeyFile("short.bin", Pattern(63, 3)), kKeyBuildFileShort, "Specified file is too short to contain a key."},
        {KeyFile("empty.bin", {}), kKeyBuildFileShort, "Specified file is too short to contain a key."},
        {(root() / "keys" / "missing.bin").string(), kKeyBuildFileNotFound, "Unable to find the file with key."},
        {plain + "/key.bin", kKeyBuildFileNotFound, "Unable to find the file with key."},
        {folder, kKeyBuildFileError, "An error occurred during reading a key from the file."},
        {fifo, kKeyBuildFileError, "An error occurred during reading a key from the file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Each case runs once without and once with kKeyBuildInteractive.
        for (const uint32_t flags : {0u, uint32_t(kKeyBuildInteractive)}) {
            boxes_.shown.clear();
            const Built built = Build("pw", 2, nullptr, c.file, flags);
            EXPECT_EQ(built.status, c.status);
            // A failed build reports length 0 and leaves all 512 bytes zeroed.
            EXPECT_TRUE(built.material.empty()) << "a failure leaves no length";
            EXPECT_TRUE(built.restZero);
            EXPECT_EQ(built.sizes.source, 0u);
            if (flags == 0) {
                EXPECT_TRUE(boxes_.shown.empty());
                continue;
            }
            ASSERT_EQ(boxes_.shown.size(), 1u);
            EXPECT_EQ(boxes_.shown[0].text, c.box);
            EXPECT_EQ(boxes_.shown[0].caption, "Caption");
            EXPECT_EQ(boxes_.shown[0].icon, BoxIcon::kError);
        }
    }
    // The failures reach the log through TryRead's error line.
    EXPECT_NE(ReadFile(log_).find("File error: "), std::string::npos);
}

TEST_F(KeyBuildTest, AKeyFileTheUserMayNotReadIsAReadError) {
    // Changing user requires root; otherwise the test is skipped.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run as another user";
    }
    const std::string file = KeyFile("private.bin", kFileKey);
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    // The build runs in a child under another user and group, so the 0600 file cannot be opened;
    // its status returns as the exit code, and 100 marks a failed user change.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(61020) != 0 || ::setuid(61020) != 0) ::_exit(100);
        ::_exit(int(Build("pw", 2, nullptr, file).status));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), int(kKeyBuildFileError));
}

TEST_F(KeyBuildTest, IdenticalKeysAreRefusedOnlyWhenAsked) {
    const std::string file = KeyFile("same.bin", kTokenKey);
    // The long password's 32 UTF-16 characters make 64 bytes, the same bytes as this file.
    const std::string passwordFile = KeyFile("password.bin", Utf16(u"Zebra-Tulip-Quartz-Mango-Velvet!"));
    const char* identical = "Electronic key and key in file are identical. Choose other keys.";
    // A token key and an identical file are refused, with one box, only when
    // kKeyBuildRefuseIdentical is set.
    EXPECT_EQ(Build(nullptr, 0, "Ikey", file, kKeyBuildRefuseIdentical).status, kKeyBuildIdentical);
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text, identical);
    // Without the flag the identical parts are simply joined.
    EXPECT_EQ(Build(nullptr, 0, "Ikey", file).material, Join({kTokenKey, kTokenKey}));

    boxes_.shown.clear();
    const Built refused =
        Password(kKeyModePassword | kKeyModeKeyFile, kLongPassword.c_str(), nullptr, passwordFile, true);
    EXPECT_EQ(refused.status, 1u);
    EXPECT_TRUE(refused.material.empty());
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text, identical);
    // 64 + 64 = 128 bytes when refusal is not asked for.
    EXPECT_EQ(
        Password(kKeyModePassword | kKeyModeKeyFile, kLongPassword.c_str(), nullptr, passwordFile).material.size(),
        128u);
    // The refusal's status reaches the log through MakePassword's failure line.
    EXPECT_NE(ReadFile(log_).find("KeyBuild() failed: 3"), std::string::npos);
}

TEST_F(KeyBuildTest, MissingAndOversizedSourcesAreRefused) {
    const std::string file = KeyFile("key.bin", kFileKey);
    const Bytes big = Pattern(kKeyMaterialSize + 1, 5);
    // No source at all and a null source with a nonzero size, with or without a file, are refused
    // with different statuses.
    EXPECT_EQ(Build(nullptr, 0, nullptr, "").status, kKeyBuildNoSource);
    EXPECT_EQ(Build(nullptr, 10, nullptr, "").status, kKeyBuildBadSource);
    EXPECT_EQ(Build(nullptr, 10, nullptr, file).status, kKeyBuildBadSource);
    EXPECT_EQ(Build(big.data(), 0, "", "").status, kKeyBuildNoSource) << "empty names count as none";
    // Through MakePassword, an empty password, or key-file mode without a file, fails.
    EXPECT_EQ(Password(kKeyModePassword, "", nullptr, "").status, 1u);
    EXPECT_EQ(Password(kKeyModeKeyFile, kPassword.c_str(), nullptr, "").status, 1u);
    EXPECT_NE(ReadFile(log_).find("KeyBuild() failed: 2"), std::string::npos);

    // 512 bytes in all fit; one byte more, beside a token object and a key
    // file or alone, is refused and nothing is written past the buffer.
    EXPECT_EQ(Build(big.data(), kKeyMaterialSize, nullptr, "").material, Bytes(big.begin(), big.end() - 1));
    // 384 + 64 + 64 = 512 bytes fits exactly.
    EXPECT_EQ(Build(big.data(), 384, "Ikey", file).material.size(), kKeyMaterialSize);
    const struct {
        uint32_t size;
        const char* object;
        std::string file;
    } oversized[] = {{kKeyMaterialSize + 1, nullptr, ""}, {385, "Ikey", file}, {449, nullptr, file}, {449, "Ikey", ""}};
    for (const auto& c : oversized) {
        SCOPED_TRACE(c.size);
        // 64 guard bytes of 0xEE after the buffer catch any write past it; on refusal length is 0
        // and the buffer is zeroed.
        uint8_t out[kKeyMaterialSize + 64];
        std::memset(out, 0xEE, sizeof out);
        uint32_t length = 7;
        EXPECT_EQ(KeyBuild(out, &length, big.data(), c.size, c.object, nullptr,
                           c.file.empty() ? nullptr : c.file.c_str(), nullptr, 31, 0, "Caption", nullptr),
                  kKeyBuildBadSource);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(Bytes(out, out + kKeyMaterialSize), Bytes(kKeyMaterialSize, 0));
        EXPECT_EQ(Bytes(out + kKeyMaterialSize, out + sizeof out), Bytes(64, 0xEE));
    }

    // Passwords: at most 127 UTF-16 characters of valid UTF-8.
    const std::string longest(kMaxPasswordCharacters, 'p');
    // 127 ASCII characters give 254 bytes; 128 are refused.
    EXPECT_EQ(Password(kKeyModePassword, longest.c_str(), nullptr, "").material.size(), 254u);
    EXPECT_EQ(Password(kKeyModePassword, (longest + "p").c_str(), nullptr, "").status, 1u);
    // 126 characters plus one astral character make 128 units, over the limit.
    EXPECT_EQ(Password(kKeyModePassword, (std::string(126, 'p') + "\xF0\x9F\x98\x80").c_str(), nullptr, "").status, 1u);
    // A truncated sequence and a malformed sequence are both refused.
    EXPECT_EQ(Password(kKeyModePassword, "bad\xC3", nullptr, "").status, 1u);
    EXPECT_EQ(Password(kKeyModePassword, "\xC0\xAF", nullptr, "").status, 1u);
}

// The object needs a configured device, exactly one token, the right PIN when one is set, and
// exactly 64 bytes.
TEST_F(KeyBuildTest, TheTokenObjectComesFromTheOneTokenPresent) {
    StandInTokens& tokens = tokens_.state();
    const struct {
        const char* name;
        std::function<void(StandInTokens&)> setup;
        const char* pin;
        uint32_t status;
    } cases[] = {
        {"one token", [](StandInTokens&) {}, nullptr, kKeyBuildOk},
        {"with its PIN", [](StandInTokens& t) { t.pin = "1234"; }, "1234", kKeyBuildOk},
        {"no device", [](StandInTokens& t) { t.device = false; }, nullptr, kKeyBuildTokenFailed},
        {"two tokens", [](StandInTokens& t) { t.tokens.push_back("Token 2"); }, nullptr, kKeyBuildTokenFailed},
        {"no token", [](StandInTokens& t) { t.tokens.clear(); }, nullptr, kKeyBuildTokenFailed},
        {"PIN refused", [](StandInTokens& t) { t.pin = "1234"; }, "4321", kKeyBuildTokenFailed},
        {"63-byte object", [](StandInTokens& t) { t.objects["Ikey"] = Pattern(63, 2); }, nullptr, kKeyBuildTokenFailed},
        {"100-byte object", [](StandInTokens& t) { t.objects["Ikey"] = Pattern(100, 2); }, nullptr,
         kKeyBuildTokenFailed},
        {"no such object", [](StandInTokens& t) { t.objects.clear(); }, nullptr, kKeyBuildTokenFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The token state is reset and "Ikey" restored before each case applies its change.
        tokens = StandInTokens{};
        tokens.objects["Ikey"] = kTokenKey;
        c.setup(tokens);
        const Built built = Build("pw", 2, "Ikey", "", 0, c.pin);
        EXPECT_EQ(built.status, c.status);
        EXPECT_EQ(built.material, c.status == kKeyBuildOk ? Join({Bytes{'p', 'w'}, kTokenKey}) : Bytes{});
        // The device is closed on every path, successful or not.
        EXPECT_EQ(tokens.opened, tokens.closed) << "the device is closed in every case";
        if (c.status == kKeyBuildOk) {
            // The single present token is the one selected.
            EXPECT_EQ(tokens.selected, "Token 1");
        }
    }
    // Token failures leave a log line.
    EXPECT_NE(ReadFile(log_).find("ELKEY Error"), std::string::npos);
}

// A failed page lock makes both KeyBuild and MakePassword fail without material.
TEST_F(KeyBuildTest, WithoutLockedMemoryNothingIsBuilt) {
    const std::string file = KeyFile("key.bin", kFileKey);
    FailNextMemoryLock();
    EXPECT_EQ(Build("pw", 2, nullptr, file).status, kKeyBuildNoMemory);
    // The injected failure was used up by this build.
    EXPECT_FALSE(MemoryLockFailurePending());
    FailNextMemoryLock();
    const Built built = Password(kKeyModePassword, kPassword.c_str(), nullptr, "");
    EXPECT_EQ(built.status, 1u);
    EXPECT_TRUE(built.material.empty());
    EXPECT_FALSE(MemoryLockFailurePending());
}

}  // namespace
}  // namespace cv::volume::testing
