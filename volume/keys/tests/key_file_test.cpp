// Key objects: the base algorithms and their sizes, stretching, hashing of a
// key mixed with random bytes checked against the cipher host directly, and
// the key file's codes and modes.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>

#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "cvcipher/crypt_api.h"
#include "tests/support/user_root.h"
#include "volume/algorithms/guid_text.h"
#include "volume/keys/ckey_file.h"
#include "volume/keys/key_mixing.h"
#include "volume/settings/key_mode_setting.h"
#include "volume/settings/registry_layer.h"
#include "tests/support/cipher_algorithm_kinds.h"

namespace cv::volume::testing {
namespace {

// Registers the cipher host environment with gtest, which owns it and sets it up before any test;
// binding the result to a namespace-scope constant makes the call run during static
// initialization.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new cv::testing::CipherHostEnvironment);

using Bytes = std::vector<uint8_t>;

// Deterministic bytes, seed + 13·i wrapped to 8 bits: Pattern(3, 1) is {1, 14, 27}, and different
// seeds give different keys and random blocks.
Bytes Pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(seed + i * 13);
    return bytes;
}

// What the cipher host makes of data with a key and IV of the cipher's own sizes.
Bytes DirectCrypt(const CryptGuid& cipher, const Bytes& key, const Bytes& iv, Bytes data, bool encrypt) {
    // Runs the cipher in CBC with exactly the key and IV given, without stretching, as the
    // reference for the key's own Encrypt; failures are only recorded, and the data is returned
    // either way.
    CryptContextHandle context = 0;
    EXPECT_EQ(Crypt_CreateContext(&context, cipher, CRYPT_MODE_CBC), CRYPT_OK);
    EXPECT_EQ(Crypt_LoadKey(context, key.data(), uint32_t(key.size())), CRYPT_OK);
    EXPECT_EQ(Crypt_LoadIV(context, iv.data(), uint32_t(iv.size())), CRYPT_OK);
    EXPECT_EQ(encrypt ? Crypt_Encrypt(context, data.data(), uint32_t(data.size()))
                      : Crypt_Decrypt(context, data.data(), uint32_t(data.size())),
              CRYPT_OK);
    Crypt_DestroyContext(context);
    return data;
}

Bytes DirectHash(const CryptGuid& hash, Bytes data) {
    CryptContextHandle context = 0;
    // Hashes through the same context API, a data pass and then a zero-length pass, and returns
    // the first blockSize bytes of the reported hashValue as the digest.
    EXPECT_EQ(Crypt_CreateContext(&context, hash, CRYPT_MODE_NONE), CRYPT_OK);
    EXPECT_EQ(Crypt_Encrypt(context, data.data(), uint32_t(data.size())), CRYPT_OK);
    EXPECT_EQ(Crypt_Encrypt(context, data.data(), 0), CRYPT_OK);
    CryptAlgoInfo info{};
    EXPECT_EQ(Crypt_QueryContext(context, &info), CRYPT_OK);
    Crypt_DestroyContext(context);
    return Bytes(info.hashValue, info.hashValue + info.blockSize);
}

class KeyFileTest : public UserRootTest {
protected:
    // Each test starts with the base cipher and hash settings written to the local-machine hive;
    // CKeyFile objects made afterwards take their algorithms from them.
    void SetUp() override {
        UserRootTest::SetUp();
        ASSERT_EQ(WriteRegistryString(Hive::LocalMachine, kMainKey, "BaseCryptAlgo",
                                      "{00000000-0000-0000-0000-000000000001}/{79D26943-C791-4889-8B56-9514346B959E}"),
                  0u);
        ASSERT_EQ(
            WriteRegistryString(Hive::LocalMachine, kMainKey, "BaseHashAlgo", "{6E2C03D4-3E12-46D0-A067-3E36C8CB719A}"),
            0u);
    }
    // Every key file of these tests lives in the keys folder under the test's root; File writes
    // the bytes there and returns the path.
    std::string Path(const std::string& name) const { return (root() / "keys" / name).string(); }
    std::string File(const std::string& name, const Bytes& bytes) {
        WriteFile(Path(name), std::string(bytes.begin(), bytes.end()));
        return Path(name);
    }
};

TEST_F(KeyFileTest, TheBaseAlgorithmsAndTheirSizes) {
    CKeyFile key(Path("k.bin").c_str());
    CryptAlgoInfo aes{};
    ASSERT_EQ(Crypt_QueryAlgoMode(CVALGOPEN_GUID_AES, CRYPT_MODE_CBC, &aes), CRYPT_OK);
    EXPECT_EQ(key.cipher(), CVALGOPEN_GUID_AES);
    EXPECT_EQ(key.hash(), CVALGOPEN_GUID_SHA256);
    EXPECT_EQ(key.keyLength(), aes.keySize);
    EXPECT_EQ(key.ivLength(), aes.ivSize);
    EXPECT_EQ(key.GetBlockSize(), aes.blockSize);
    // The key data is 64 bytes whatever the cipher, while key, IV and block lengths follow the
    // host's report for AES in CBC.
    EXPECT_EQ(key.GetKeySize(), 64u);
    EXPECT_FALSE(key.ReturnFalse());
    EXPECT_EQ(GetLastKeyDir(), (root() / "keys").string());

    // Without a cipher set, the strongest cipher the host offers (AES-256),
    // never none: a key without a cipher could not be written.
    ASSERT_EQ(DeleteRegistryValue(Hive::LocalMachine, kMainKey, "BaseCryptAlgo"), 0u);
    // Made after the cipher setting is deleted, so it falls back; the name has no folder part.
    CKeyFile bare("bare.bin");
    CryptAlgoInfo strongest{};
    ASSERT_EQ(Crypt_QueryAlgoMode(bare.cipher(), CRYPT_MODE_CBC, &strongest), CRYPT_OK);
    EXPECT_EQ(strongest.blockSize, 16u);
    EXPECT_EQ(bare.keyLength(), 32u);
    EXPECT_EQ(bare.ivLength(), strongest.ivSize);
    EXPECT_EQ(bare.GetBlockSize(), 16u);
    EXPECT_EQ(GetLastKeyDir(), (root() / "keys").string()) << "a path without a folder changes nothing";
}

// The virtual operations keep their slots: on this ABI a pointer to a
// virtual member holds 1 + its byte offset in the table, after the two
// entries of the destructor.
TEST_F(KeyFileTest, VirtualOperationsKeepTheirSlotOrder) {
    // With 8-byte pointers GetBlockSize sits at byte offset 16, after the two destructor entries,
    // so the member pointer holds 17 and (17 - 1) / 8 - 1 gives slot 1.
    const auto slot = [](auto member) {
        uintptr_t word = 0;
        std::memcpy(&word, &member, sizeof word);
        return (word - 1) / sizeof(void*) - 1;
    };
    EXPECT_EQ(slot(&CKey::GetBlockSize), 1u);
    EXPECT_EQ(slot(&CKey::GetHash), 2u);
    EXPECT_EQ(slot(&CKey::Load), 3u);
    EXPECT_EQ(slot(&CKey::Save), 4u);
    EXPECT_EQ(slot(&CKey::Exists), 5u);
    EXPECT_EQ(slot(&CKey::GetKeyData), 6u);
    EXPECT_EQ(slot(&CKey::GetKeySize), 7u);
    EXPECT_EQ(slot(&CKey::ReturnFalse), 8u);
    EXPECT_EQ(slot(&CKey::FillRandom), 9u);
    EXPECT_EQ(slot(&CKey::Encrypt), 10u);
    EXPECT_EQ(slot(&CKey::Decrypt), 11u);
}

TEST_F(KeyFileTest, LoadCodes) {
    // A directory and a FIFO are made as load targets that are not regular files.
    std::filesystem::create_directories(Path("folder"));
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    const Bytes hundred = Pattern(100, 1);
    const std::string plain = File("plain.txt", {1});
    // Ten bytes are short of the 64-byte key; a hundred load, and only the first 64 are kept; a
    // path running through a regular file counts as not found like a missing one, and an empty
    // file, a directory, a FIFO or an empty path give kKeyLoadFailed.
    const struct {
        std::string path;
        uint32_t status;
    } cases[] = {
        {File("hundred.bin", hundred), kKeyLoadOk},
        {File("ten.bin", Pattern(10, 2)), kKeyLoadShort},
        {File("empty.bin", {}), kKeyLoadFailed},
        {Path("missing.bin"), kKeyLoadNotFound},
        {plain + "/key.bin", kKeyLoadNotFound},
        {Path("folder"), kKeyLoadFailed},
        {Path("fifo"), kKeyLoadFailed},
        {"", kKeyLoadFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Held as CKey so Load and GetKeyData go through the virtual table; a failed load must
        // leave the key data null.
        std::unique_ptr<CKey> key = std::make_unique<CKeyFile>(c.path.c_str());
        EXPECT_EQ(key->Load(), c.status);
        if (c.status == kKeyLoadOk) {
            ASSERT_NE(key->GetKeyData(), nullptr);
            EXPECT_EQ(Bytes(key->GetKeyData(), key->GetKeyData() + 64), Bytes(hundred.begin(), hundred.begin() + 64));
        } else {
            EXPECT_EQ(key->GetKeyData(), nullptr);
        }
    }
}

TEST_F(KeyFileTest, SaveWritesPrivateFilesAndExistsSeesThem) {
    const Bytes bytes = Pattern(64, 3);
    CKeyFile fresh(Path("fresh.bin").c_str());
    std::filesystem::create_directories(root() / "keys");
    // Exists is false before the first save and true after it, and the file holds exactly the 64
    // bytes given.
    EXPECT_FALSE(fresh.Exists());
    ASSERT_EQ(fresh.Save(bytes.data(), 64), kKeySaveOk);
    EXPECT_TRUE(fresh.Exists());
    EXPECT_EQ(ReadFile(Path("fresh.bin")), std::string(bytes.begin(), bytes.end()));

    // A file readable by everyone is replaced by a private one.
    const std::string open = File("open.bin", Pattern(80, 4));
    // Widened to 0644 so the save must replace the permissions: both files end at mode 0600, and
    // the replaced file still loads.
    ASSERT_EQ(::chmod(open.c_str(), 0644), 0);
    CKeyFile replaced(open.c_str());
    ASSERT_EQ(replaced.Save(bytes.data(), 64), kKeySaveOk);
    EXPECT_EQ(ReadFile(open), std::string(bytes.begin(), bytes.end()));
    for (const std::string& path : {Path("fresh.bin"), open}) {
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u) << path;
    }
    ASSERT_EQ(replaced.Load(), kKeyLoadOk);

    // A missing parent folder is kKeySavePathNotFound; an empty path or an existing directory is
    // kKeySaveFailed, and Exists is false for both; 'folder' is not created in this test, so it
    // saves as a new file.
    EXPECT_EQ(CKeyFile(Path("none/key.bin").c_str()).Save(bytes.data(), 64), kKeySavePathNotFound);
    EXPECT_EQ(CKeyFile("").Save(bytes.data(), 64), kKeySaveFailed);
    EXPECT_EQ(CKeyFile(Path("folder").c_str()).Save(bytes.data(), 64), kKeySaveOk) << "a new file";
    std::filesystem::create_directories(Path("dir"));
    EXPECT_EQ(CKeyFile(Path("dir").c_str()).Save(bytes.data(), 64), kKeySaveFailed);
    EXPECT_FALSE(CKeyFile(Path("dir").c_str()).Exists());
    EXPECT_FALSE(CKeyFile("").Exists());
    // Every entry left in the keys folder is checked for '.bin.' in its name, so no extra file may
    // stay beside the saved ones.
    for (const auto& entry : std::filesystem::directory_iterator(root() / "keys")) {
        EXPECT_EQ(entry.path().filename().string().find(".bin."), std::string::npos) << "no temporary file stays";
    }
}

TEST_F(KeyFileTest, SavingOnAReadOnlyFileSystemIsWriteProtected) {
    // Mounting a read-only tmpfs needs root, so the test is skipped for other users.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
    const auto folder = root() / "readonly";
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::mount("none", folder.c_str(), "tmpfs", MS_RDONLY, nullptr), 0);
    const Bytes bytes = Pattern(64, 5);
    // A save on a read-only file system has its own code, distinct from kKeySaveFailed.
    EXPECT_EQ(CKeyFile((folder / "key.bin").c_str()).Save(bytes.data(), 64), kKeySaveWriteProtected);
    ::umount2(folder.c_str(), MNT_DETACH);
}

TEST_F(KeyFileTest, GetHashMixesTheKeyWithTheRandomBlock) {
    const Bytes keyBytes = Pattern(64, 6);
    CKeyFile key(File("key.bin", keyBytes).c_str());
    const Bytes random = Pattern(20, 7);
    uint8_t hash[32];
    uint32_t hashSize = 0;
    // Before Load there is no key data, and GetHash returns 1.
    EXPECT_EQ(key.GetHash(random.data(), 20, hash, &hashSize), 1u) << "no key loaded yet";
    ASSERT_EQ(key.Load(), kKeyLoadOk);
    ASSERT_EQ(key.GetHash(random.data(), 20, hash, &hashSize), 0u);
    Bytes mixed = keyBytes;
    // The 64 key bytes XOR the 20 random bytes cyclically: key byte 45 takes random byte 45 mod 20
    // = 5, and the hash of that mix must equal SHA-256 computed directly.
    for (size_t i = 0; i < mixed.size(); ++i) mixed[i] ^= random[i % 20];
    EXPECT_EQ(Bytes(hash, hash + hashSize), DirectHash(CVALGOPEN_GUID_SHA256, mixed));

    // The longer block is the base; of two equal ones, the random block.
    const struct {
        Bytes key;
        Bytes random;
        Bytes base;
        Bytes folded;
    } cases[] = {
        {Pattern(5, 1), Pattern(12, 2), Pattern(12, 2), Pattern(5, 1)},
        {Pattern(16, 3), Pattern(16, 4), Pattern(16, 4), Pattern(16, 3)},
        {Pattern(16, 3), {}, Pattern(16, 3), {}},
    };
    for (const auto& c : cases) {
        Bytes expected = c.base;
        XorCyclic(expected.data(), uint32_t(expected.size()), c.folded.data(), uint32_t(c.folded.size()));
        ASSERT_EQ(HashMixed(nullptr, CVALGOPEN_GUID_SHA1, c.key.data(), uint32_t(c.key.size()), c.random.data(),
                            uint32_t(c.random.size()), hash, &hashSize),
                  0u);
        EXPECT_EQ(Bytes(hash, hash + hashSize), DirectHash(CVALGOPEN_GUID_SHA1, expected));
    }
    // Two empty blocks leave nothing to hash, and HashMixed returns 1.
    EXPECT_EQ(HashMixed(nullptr, CVALGOPEN_GUID_SHA1, nullptr, 0, nullptr, 0, hash, &hashSize), 1u);
    EXPECT_EQ(HashMixed(nullptr, CryptGuid{}, keyBytes.data(), 64, random.data(), 20, hash, &hashSize), 1u);
}

TEST_F(KeyFileTest, ShortKeysAndIvsAreStretchedToTheCipher) {
    CKeyFile key("unused.bin");
    const Bytes data = Pattern(64, 8);
    const Bytes shortKey{1, 2, 3, 4, 5};
    const Bytes shortIv{9, 8, 7};
    Bytes fittedKey(key.keyLength()), fittedIv(key.ivLength());
    // StretchBytes repeats a short input to fill the cipher's length: five key bytes become 1, 2,
    // 3, 4, 5, 1 and onward.
    StretchBytes(shortKey.data(), 5, fittedKey.data(), uint32_t(fittedKey.size()));
    StretchBytes(shortIv.data(), 3, fittedIv.data(), uint32_t(fittedIv.size()));
    EXPECT_EQ(Bytes(fittedKey.begin(), fittedKey.begin() + 6), (Bytes{1, 2, 3, 4, 5, 1}));

    Bytes sealed = data;
    ASSERT_EQ(key.Encrypt(shortKey.data(), 5, shortIv.data(), 3, sealed.data(), 64), 0u);
    // Encrypt with a 5-byte key and 3-byte IV must equal CBC under the stretched key and IV, so it
    // stretches as StretchBytes does; Decrypt restores the data.
    EXPECT_EQ(sealed, DirectCrypt(key.cipher(), fittedKey, fittedIv, data, true));
    ASSERT_EQ(key.Decrypt(shortKey.data(), 5, shortIv.data(), 3, sealed.data(), 64), 0u);
    EXPECT_EQ(sealed, data);
    // Of the cipher's own sizes, they are used as they are.
    Bytes direct = data;
    ASSERT_EQ(key.Encrypt(fittedKey.data(), key.keyLength(), fittedIv.data(), key.ivLength(), direct.data(), 64), 0u);
    EXPECT_EQ(direct, DirectCrypt(key.cipher(), fittedKey, fittedIv, data, true));

    Bytes untouched = data;
    // A zero key or IV length, or a null key, returns 1 and leaves the data as it was.
    EXPECT_EQ(key.Encrypt(shortKey.data(), 0, shortIv.data(), 3, untouched.data(), 64), 1u);
    EXPECT_EQ(key.Encrypt(shortKey.data(), 5, shortIv.data(), 0, untouched.data(), 64), 1u);
    EXPECT_EQ(key.Decrypt(nullptr, 5, shortIv.data(), 3, untouched.data(), 64), 1u);
    EXPECT_EQ(untouched, data);

    // Without a default plug-in chosen, from a plug-in that has a random source.
    for (const CryptGuid& plugin : {CryptGuid{}, CVALGOPEN_PLUGIN_GUID}) {
        uint8_t random[32] = {};
        Crypt_SetDefaultPlugin(plugin);
        EXPECT_EQ(key.FillRandom(random, sizeof random), 0u);
        EXPECT_NE(Bytes(random, random + 32), Bytes(32, 0));
    }
}

}  // namespace
}  // namespace cv::volume::testing
