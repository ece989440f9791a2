// New keys: which algorithms a partition key may name, what dialog 105
// enables, and keys made with the real cipher host into token objects and
// key files, a partition key opened again by the packet routines.
#include "cvwarden/new_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "cvwarden/tests/key_fakes.h"
#include "cvwarden/warden_texts.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/user_root.h"
#include "volume/algorithms/base_algorithms.h"
#include "volume/partition/key_packet.h"
#include "tests/support/cipher_algorithm_kinds.h"
#include "tests/support/build_paths.h"

namespace cvwarden {
namespace {

namespace fs = std::filesystem;
using cv::volume::BoxIcon;
using testing::MemoryTokenPort;

// Same global cipher host environment as the dialog tests. It is registered during static
// initialization so that it exists before the first test.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new cv::volume::testing::CipherHostEnvironment);

// Builds a fake algorithm whose GUID has only Data1 set to `id`, with the given sizes and the name
// "algo <id>". snprintf truncates the name to its buffer.
CryptAlgoInfo Algo(uint8_t id, uint32_t keySize, uint32_t ivSize, uint32_t blockSize) {
    CryptAlgoInfo info{};
    info.algorithm.Data1 = id;
    info.keySize = keySize;
    info.ivSize = ivSize;
    info.blockSize = blockSize;
    std::snprintf(info.algorithmName, sizeof info.algorithmName, "algo %u", id);
    return info;
}

// Lists the low byte of each entry's Data1, so a fitted list can be compared as a short vector of
// ids. This works because the ids here stay below 256.
std::vector<uint8_t> Ids(const cv::volume::AlgoList& list) {
    std::vector<uint8_t> ids;
    for (const CryptAlgoInfo& info : list) ids.push_back(uint8_t(info.algorithm.Data1));
    return ids;
}

// A GUID with only Data1 set, equal to the GUID Algo gives the same id, so defaults can be named
// by number.
CryptGuid Guid(uint8_t id) {
    CryptGuid guid{};
    guid.Data1 = id;
    return guid;
}

// The expectations trace as follows. Every cipher stays a data cipher. Only 1 and 2 are key
// ciphers, because 3 has a 32-byte IV and block, 4 a 7-byte block and 5 no key. Hashes 11 (64
// bytes), 13 (size 0) and 14 (keyed) are dropped. The defaults map to indices: Guid(3) to data 2,
// Guid(2) to key 1 and Guid(12) to hash 1.
TEST(PartitionAlgorithms, OnlyWhatThePacketCanUseIsOffered) {
    const cv::volume::AlgoList shortKeys = {Algo(1, 16, 16, 16), Algo(2, 16, 8, 8), Algo(3, 16, 32, 32),
                                            Algo(4, 16, 16, 7), Algo(5, 0, 16, 16)};
    const cv::volume::AlgoList hashes = {Algo(10, 0, 0, 20), Algo(11, 0, 0, 64), Algo(12, 0, 0, 32), Algo(13, 0, 0, 0),
                                         Algo(14, 16, 0, 16)};
    PartitionAlgorithms fitted = FitPartitionAlgorithms(shortKeys, hashes, Guid(3), Guid(2), Guid(12));
    EXPECT_EQ(Ids(fitted.ciphers), (std::vector<uint8_t>{1, 2, 3, 4, 5})) << "every cipher encrypts data";
    EXPECT_EQ(Ids(fitted.keyCiphers), (std::vector<uint8_t>{1, 2})) << "only 16-byte keys: all that fit";
    EXPECT_EQ(Ids(fitted.hashes), (std::vector<uint8_t>{10, 12})) << "no hash over 32 bytes, no MAC";
    EXPECT_EQ(fitted.data, 2);
    EXPECT_EQ(fitted.key, 1);
    EXPECT_EQ(fitted.hash, 1);
    EXPECT_TRUE(fitted.Usable());

    // Once 32-byte keys are present, only cipher 6 remains as a key cipher, since 7 drops out like
    // 3. The defaults 9, 1 and 11 are in none of the fitted lists, so each index becomes 0.
    cv::volume::AlgoList longKeys = shortKeys;
    longKeys.push_back(Algo(6, 32, 16, 16));
    longKeys.push_back(Algo(7, 32, 32, 32));  // an IV of 32 bytes: taken from the block it encrypts
    fitted = FitPartitionAlgorithms(longKeys, hashes, Guid(9), Guid(1), Guid(11));
    EXPECT_EQ(Ids(fitted.keyCiphers), std::vector<uint8_t>{6}) << "a longer key hides the 16-byte ones";
    EXPECT_EQ(fitted.data, 0) << "a default outside the list falls back to the first";
    EXPECT_EQ(fitted.key, 0);
    EXPECT_EQ(fitted.hash, 0);

    // A list whose only cipher cannot serve as a key cipher, or empty lists, leave nothing usable.
    EXPECT_FALSE(FitPartitionAlgorithms({Algo(3, 32, 32, 32)}, hashes, Guid(3), Guid(3), Guid(10)).Usable());
    EXPECT_FALSE(FitPartitionAlgorithms({}, {}, Guid(1), Guid(1), Guid(1)).Usable());
}

class NewKeyTest : public cv::volume::testing::UserRootTest {
protected:
    // Also creates the keys folder that Path builds file names in, so key files can be written
    // there.
    void SetUp() override {
        UserRootTest::SetUp();
        SetLanguageFolder(cv::testing::DistDir() + "/Language");
        port_.Reopen();
        fs::create_directories(root() / "keys");
    }
    // Sets the fake port's capabilities before reading device info, so the result carries them. It
    // always returns a value.
    std::optional<CvtDeviceInfo> Device(uint32_t capabilities) {
        CvtDeviceInfo info{};
        port_.capabilities = capabilities;
        port_.DeviceInfo(info);
        return info;
    }
    std::string Path(const char* name) const { return (root() / "keys" / name).string(); }

    MemoryTokenPort port_;
    cv::volume::testing::RecordingBoxes boxes_;
};

// Each row varies the port handle, the device capabilities and the token and partition choices.
// The seven expected flags are compared at once through std::tie, and the row's inputs are
// streamed when they differ.
TEST_F(NewKeyTest, TheTargetsAndOptionsFollowTheDeviceAndTheChoices) {
    const struct {
        bool handle;
        uint32_t capabilities;
        bool toToken;
        bool partition;
        NewKeyEnabling expected;
    } cases[] = {
        {true, 0x20, true, false, {true, true, false, true, true, false, true}},
        {true, 0x20, false, true, {true, false, true, false, false, true, true}},
        {true, 0x00, true, false, {true, true, false, true, false, false, true}},
        {false, 0x20, true, false, {false, false, true, false, false, false, true}},
    };
    for (const auto& c : cases) {
        NewKey logic(c.handle ? &port_ : nullptr, Device(c.capabilities), LoadPartitionAlgorithms());
        NewKeyRequest request;
        request.toToken = c.toToken;
        request.partition = c.partition;
        const NewKeyEnabling got = logic.Enabling(request);
        EXPECT_EQ(std::tie(got.tokenTarget, got.toToken, got.file, got.name, got.pin, got.partitionSettings, got.ok),
                  std::tie(c.expected.tokenTarget, c.expected.toToken, c.expected.file, c.expected.name, c.expected.pin,
                           c.expected.partitionSettings, c.expected.ok))
            << c.handle << c.capabilities << c.toToken << c.partition;
    }
    // The port is closed before `closed` reads its device info. A closed device then offers no
    // token target even with capability 0x20.
    port_.Close();
    NewKey closed(&port_, Device(0x20), LoadPartitionAlgorithms());
    EXPECT_FALSE(closed.Enabling(NewKeyRequest{}).tokenTarget) << "a closed device is no token";

    // Without any algorithm lists, OK is off and Create fails before writing. Positional requests
    // in these tests read as: partition, to token, name, PIN flag, file path.
    NewKey bare(&port_, Device(0x20), PartitionAlgorithms{});
    EXPECT_FALSE(bare.HasCiphers());
    EXPECT_FALSE(bare.Enabling(NewKeyRequest{}).ok) << "without cipher plug-ins no key can be made";
    EXPECT_FALSE(bare.Create(NewKeyRequest{false, false, "", false, Path("k.kcp")}));
    EXPECT_FALSE(fs::exists(Path("k.kcp")));
}

// An empty name fails and shows no box. Each success stores an object named "I" plus the name,
// flagged CVT_OBJ_PIN_REQUIRED only when the PIN flag is set, holds 64 bytes that differ between
// keys, and shows one key-made box.
TEST_F(NewKeyTest, AnImageKeyOnTheTokenIs64RandomBytesUnderItsName) {
    NewKey logic(&port_, Device(0x20), LoadPartitionAlgorithms());
    EXPECT_FALSE(logic.Create(NewKeyRequest{false, true, "", true, ""})) << "no name";
    ASSERT_TRUE(logic.Create(NewKeyRequest{false, true, "k1", true, ""}));
    ASSERT_TRUE(logic.Create(NewKeyRequest{false, true, "k2", false, ""}));
    ASSERT_EQ(port_.written.size(), 2u);
    EXPECT_EQ(port_.written[0], (std::pair<std::string, uint32_t>{"Ik1", CVT_OBJ_PIN_REQUIRED}));
    EXPECT_EQ(port_.written[1], (std::pair<std::string, uint32_t>{"Ik2", 0u}));
    EXPECT_EQ(port_.objects["Ik1"].size(), 64u);
    EXPECT_NE(port_.objects["Ik1"], port_.objects["Ik2"]);
    EXPECT_EQ(boxes_.Texts(), (std::vector<std::string>(2, WardenText(kTextKeyMade))));
}

// Answers are queued and used in the order the boxes appear. No to the first question ends the
// first call after one box. Yes then Cancel ends the second after two more, leaving the file
// untouched. Yes then OK replaces it with a 64-byte key that only its owner may read and write.
TEST_F(NewKeyTest, AnExistingKeyFileIsReplacedOnlyAfterBothConfirmations) {
    const std::string path = Path("old.kcp");
    WriteFile(path, "old key bytes");
    NewKey logic(nullptr, std::nullopt, LoadPartitionAlgorithms());
    const NewKeyRequest request{false, false, "", false, path};
    // No to the first question, then OK and Cancel: the file stays as it was.
    boxes_.Answer(cv::volume::kIdNo);
    EXPECT_FALSE(logic.Create(request));
    boxes_.Answer(cv::volume::kIdYes);
    boxes_.Answer(cv::volume::kIdCancel);
    EXPECT_FALSE(logic.Create(request));
    EXPECT_EQ(ReadFile(path), "old key bytes");
    ASSERT_EQ(boxes_.shown.size(), 3u);
    EXPECT_EQ(boxes_.shown[0].icon, BoxIcon::kQuestion);
    EXPECT_EQ(boxes_.shown[0].buttons, cv::volume::BoxButtons::kYesNo);
    EXPECT_EQ(boxes_.shown[2].icon, BoxIcon::kWarning);
    EXPECT_EQ(boxes_.shown[2].buttons, cv::volume::BoxButtons::kOkCancel);

    boxes_.Answer(cv::volume::kIdYes);
    boxes_.Answer(cv::volume::kIdOk);
    EXPECT_TRUE(logic.Create(request));
    EXPECT_EQ(ReadFile(path).size(), 64u);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

// Neither a file under /proc nor one in a missing subfolder can be written, because Create does
// not make folders. Each path gives exactly one can't-write box with the usual caption.
TEST_F(NewKeyTest, AKeyFileThatCannotBeWrittenIsTold) {
    NewKey logic(nullptr, std::nullopt, LoadPartitionAlgorithms());
    for (const std::string& path : {std::string("/proc/k.kcp"), Path("none/k.kcp")}) {
        boxes_.shown.clear();
        EXPECT_FALSE(logic.Create(NewKeyRequest{false, false, "", false, path})) << path;
        EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{WardenText(kTextCantWriteKeyFile)}) << path;
        EXPECT_EQ(boxes_.shown[0].caption, WardenText(kTextBoxCaption));
    }
}

// An empty password, a mismatch and a 512-character password are each rejected, and none of them
// sets passwordWanted. An accepted pair sets it, and a later call without a password is accepted
// and clears it again.
TEST_F(NewKeyTest, PasswordsMustBeGivenAndConfirmed) {
    NewKey logic(nullptr, std::nullopt, LoadPartitionAlgorithms());
    EXPECT_EQ(logic.SetPartitionChoices(0, 0, 0, true, "", ""), NewKey::PasswordCheck::kEmpty);
    EXPECT_EQ(logic.SetPartitionChoices(0, 0, 0, true, "secret", "secreT"), NewKey::PasswordCheck::kMismatch);
    EXPECT_EQ(logic.SetPartitionChoices(0, 0, 0, true, std::string(512, 'p'), std::string(512, 'p')),
              NewKey::PasswordCheck::kEmpty)
        << "at most 511 characters";
    EXPECT_FALSE(logic.passwordWanted());
    EXPECT_EQ(logic.SetPartitionChoices(0, 0, 0, true, "secret", "secret"), NewKey::PasswordCheck::kAccepted);
    EXPECT_TRUE(logic.passwordWanted());
    EXPECT_EQ(logic.SetPartitionChoices(0, 0, 0, false, "", ""), NewKey::PasswordCheck::kAccepted);
    EXPECT_FALSE(logic.passwordWanted());
}

// The host's lists with only its ciphers of 16-byte keys: with longer keys
// about those are hidden, so the 8-byte-block ciphers among them are offered only here.
PartitionAlgorithms ShortKeyAlgorithms() {
    // Takes the host's cipher and hash lists and removes every cipher whose key is not 16 bytes
    // before fitting, with the host's base algorithms as the defaults.
    cv::volume::AlgoList ciphers;
    cv::volume::AlgoList hashes;
    cv::volume::GetCipherList(ciphers);
    cv::volume::GetHashList(hashes);
    std::erase_if(ciphers, [](const CryptAlgoInfo& info) { return info.keySize != 16; });
    return FitPartitionAlgorithms(ciphers, hashes, cv::volume::GetBaseBulkCryptAlgo(), cv::volume::GetBaseCryptAlgo(),
                                  cv::volume::GetBaseHashAlgo());
}

// Every key cipher and hash pair of both lists is tried. Each 184-byte packet must begin with the
// fixed signature, end in 32 zero bytes, and carry its key cipher and hash GUIDs readable without
// the password.
TEST_F(NewKeyTest, EveryOfferedPartitionKeyOpensWithItsPasswordOnly) {
    const struct {
        const char* name;
        PartitionAlgorithms algorithms;
    } lists[] = {{"the host's lists", LoadPartitionAlgorithms()}, {"16-byte keys only", ShortKeyAlgorithms()}};
    for (const auto& [name, algorithms] : lists) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(algorithms.Usable());
        int made = 0;
        for (size_t key = 0; key < algorithms.keyCiphers.size(); ++key) {
            for (size_t hash = 0; hash < algorithms.hashes.size(); ++hash) {
                const std::string label =
                    std::string(algorithms.keyCiphers[key].algorithmName) + "/" + algorithms.hashes[hash].algorithmName;
                NewKey logic(nullptr, std::nullopt, algorithms);
                ASSERT_EQ(
                    logic.SetPartitionChoices(int(key), algorithms.data, int(hash), true, "pass word", "pass word"),
                    NewKey::PasswordCheck::kAccepted);
                const std::string path = Path("p.kcp");
                // The old file is removed first, so Create never reaches the replace confirmation,
                // which would need queued answers.
                fs::remove(path);
                ASSERT_TRUE(logic.Create(NewKeyRequest{true, false, "", false, path})) << label;
                const std::string bytes = ReadFile(path);
                ASSERT_EQ(bytes.size(), 184u) << label;
                EXPECT_EQ(bytes.substr(0, 4), std::string("\x33\x35\x87\x09", 4)) << label;
                EXPECT_EQ(bytes.substr(152), std::string(32, '\0')) << label;
                cv::volume::PartitionKeyPacket packet{};
                std::memcpy(&packet, bytes.data(), sizeof packet);
                EXPECT_NE(packet.Check, cv::volume::kPartitionKeyCheck) << "bytes 52 to 147 are ciphertext: " << label;
                EXPECT_TRUE(packet.KeyCipher == algorithms.keyCiphers[key].algorithm) << label;
                EXPECT_TRUE(packet.HashAlgo == algorithms.hashes[hash].algorithm) << label;
                // The wrong password is tried on a copy, so the original packet is still untouched
                // when the right password opens it.
                cv::volume::PartitionKeyPacket wrong = packet;
                EXPECT_EQ(cv::volume::OpenPartitionKeyPacket(wrong, "pass words"),
                          cv::volume::PacketCheck::kBadPassword)
                    << label;
                EXPECT_EQ(cv::volume::OpenPartitionKeyPacket(packet, "pass word"), cv::volume::PacketCheck::kOpened)
                    << label;
                // Only after opening does the packet show its data cipher, which must be the
                // default data index chosen above.
                EXPECT_TRUE(packet.DataAlgo == algorithms.ciphers[size_t(algorithms.data)].algorithm) << label;
                ++made;
            }
        }
        // More than one pair must have been made from each list.
        EXPECT_GT(made, 1);
    }
    // Checks that the short-key list really holds only 16-byte keys and includes an 8-byte-block
    // cipher, so the second pass covers ciphers the first list hides.
    const PartitionAlgorithms shortKeys = ShortKeyAlgorithms();
    EXPECT_TRUE(
        std::ranges::all_of(shortKeys.keyCiphers, [](const CryptAlgoInfo& info) { return info.keySize == 16; }));
    EXPECT_TRUE(std::ranges::any_of(shortKeys.keyCiphers, [](const CryptAlgoInfo& info) {
        return info.blockSize == 8;
    })) << "the host has a cipher of 8-byte blocks among those of 16-byte keys";
}

// A partition key stored on the token without a password becomes the object "Pdisk". Its check
// field stays in the clear, and it opens with an empty password.
TEST_F(NewKeyTest, APartitionKeyWithoutPasswordIsAPlainPacket) {
    NewKey logic(&port_, Device(0), LoadPartitionAlgorithms());
    ASSERT_TRUE(logic.Create(NewKeyRequest{true, true, "disk", false, ""}));
    const std::vector<uint8_t>& bytes = port_.objects["Pdisk"];
    ASSERT_EQ(bytes.size(), 184u);
    cv::volume::PartitionKeyPacket packet{};
    std::memcpy(&packet, bytes.data(), sizeof packet);
    EXPECT_EQ(packet.Check, cv::volume::kPartitionKeyCheck);
    EXPECT_EQ(cv::volume::OpenPartitionKeyPacket(packet, ""), cv::volume::PacketCheck::kOpened);
}

}  // namespace
}  // namespace cvwarden
