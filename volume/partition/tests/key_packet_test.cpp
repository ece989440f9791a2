// The partition key packet: the password key checked against an independent
// OpenSSL computation, the protected block's round trip and what stays in
// the clear, the order of the checks when a packet is opened, key ciphers
// that do not fit, and packets of the wrong size.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "volume/partition/key_packet.h"
#include "tests/support/cipher_algorithm_kinds.h"

namespace cv::volume::testing {
namespace {

// Registers the cipher host environment once for every test in this file.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new CipherHostEnvironment);

using Bytes = std::vector<uint8_t>;

Bytes Sha1(const Bytes& data) {
    // Sized for the largest digest, then cut to the size EVP_Digest reports, 20 bytes for SHA-1.
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha1(), nullptr);
    digest.resize(size);
    return digest;
}

// A packet as the key manager fills one, the block still in the clear.
PartitionKeyPacket ClearPacket() {
    // Value-initialised, so any field not set below is zero.
    PartitionKeyPacket packet{};
    packet.Signature = kPartitionKeySignature;
    packet.HashAlgo = CVALGOPEN_GUID_SHA1;
    packet.KeyCipher = CVALGOPEN_GUID_AES;
    // Distinct byte patterns per field make a moved or lost field show up in byte comparisons.
    for (size_t i = 0; i < sizeof packet.IV; ++i) packet.IV[i] = uint8_t(0xA0 + i);
    packet.Check = kPartitionKeyCheck;
    packet.DataAlgo = CVALGOPEN_GUID_AES;
    for (size_t i = 0; i < sizeof packet.MasterKey; ++i) packet.MasterKey[i] = uint8_t(i * 7 + 1);
    for (size_t i = 0; i < sizeof packet.ScramblerIV; ++i) packet.ScramblerIV[i] = uint8_t(0x30 + i);
    return packet;
}

Bytes BytesOf(const PartitionKeyPacket& packet) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&packet);
    return Bytes(bytes, bytes + sizeof packet);
}

// The expected key is built independently: SHA-1 of the password, that digest zero-padded to 32
// bytes and hashed again as h2, the same again as h3, then h2's 20 bytes followed by h3's first 12
// for a 32-byte key.
TEST(PartitionKeyPacketTest, PasswordKeyIsH2ThenH3AsOpenSslComputesThem) {
    const std::string password = "pässwort";  // UTF-8 bytes
    const Bytes h1 = Sha1(Bytes(password.begin(), password.end()));
    Bytes padded = h1;
    padded.resize(32, 0);
    const Bytes h2 = Sha1(padded);
    padded = h2;
    padded.resize(32, 0);
    const Bytes h3 = Sha1(padded);
    Bytes expected = h2;
    expected.insert(expected.end(), h3.begin(), h3.begin() + 12);

    // Filled with 0xEE so any byte the function leaves unwritten fails the comparison.
    Bytes key(32, 0xEE);
    ASSERT_TRUE(HashPartitionPassword(key.data(), password, ClearPacket(), uint32_t(key.size())));
    EXPECT_EQ(key, expected);
}

TEST(PartitionKeyPacketTest, BlockRoundTripsAndTheClearPartsStay) {
    const PartitionKeyPacket clear = ClearPacket();
    PartitionKeyPacket packet = clear;
    ASSERT_TRUE(CryptPartitionKey("secret", packet, false));
    const Bytes before = BytesOf(clear), after = BytesOf(packet);
    // Only bytes 52 to 147 of the 184-byte packet may change; the prefix and the tail must match
    // the clear packet exactly.
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 52, after.begin())) << "bytes 0-51 are in the clear";
    EXPECT_TRUE(std::equal(before.begin() + 148, before.end(), after.begin() + 148)) << "bytes 148-183 too";
    EXPECT_NE(Bytes(before.begin() + 52, before.begin() + 148), Bytes(after.begin() + 52, after.begin() + 148));
    // Opening with the right password decrypts in place and must give back the clear packet byte
    // for byte.
    EXPECT_EQ(OpenPartitionKeyPacket(packet, "secret"), PacketCheck::kOpened);
    EXPECT_EQ(BytesOf(packet), before);
}

struct OpenRow {
    const char* name;
    bool encryptWithPassword;  // the packet was stored under "secret"
    uint32_t signature;
    const char* password;
    PacketCheck expected;
};

class PacketOpenTest : public ::testing::TestWithParam<OpenRow> {};

// The rows show the signature is checked before the password: a bad signature wins even when the
// password is right.
TEST_P(PacketOpenTest, ChecksInOrder) {
    const OpenRow& row = GetParam();
    PartitionKeyPacket packet = ClearPacket();
    if (row.encryptWithPassword) {
        ASSERT_TRUE(CryptPartitionKey("secret", packet, false));
    }
    packet.Signature = row.signature;
    const Bytes stored = BytesOf(packet);
    EXPECT_EQ(OpenPartitionKeyPacket(packet, row.password), row.expected);
    // A packet refused for its signature must be left exactly as stored.
    if (row.expected == PacketCheck::kBadSignature) {
        EXPECT_EQ(BytesOf(packet), stored) << "nothing decrypted";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PacketOpenTest,
    ::testing::Values(
        OpenRow{"Right password", true, kPartitionKeySignature, "secret", PacketCheck::kOpened},
        OpenRow{"Wrong password", true, kPartitionKeySignature, "Secret", PacketCheck::kBadPassword},
        OpenRow{"Empty password on an encrypted packet", true, kPartitionKeySignature, "", PacketCheck::kBadPassword},
        OpenRow{"Clear packet and empty password", false, kPartitionKeySignature, "", PacketCheck::kOpened},
        OpenRow{"Clear packet and a password", false, kPartitionKeySignature, "secret", PacketCheck::kBadPassword},
        OpenRow{"Bad signature", true, 0x09873534, "secret", PacketCheck::kBadSignature},
        OpenRow{"Signature byte-swapped", false, 0x33358709, "", PacketCheck::kBadSignature}),
    [](const auto& info) {
        std::string name = info.param.name;
        // Test names allow only letters, digits and underscores, so "Right password" becomes
        // "Right_password".
        for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(PartitionKeyPacketTest, KeyCiphersThatDoNotFitAreRefused) {
    struct Row {
        uint32_t block, iv;
        bool fits;
    };
    // Each row pairs a block size with an IV size; 16/32, 64/16, 5/5 and 0/0 are refused while 1/0
    // fits.
    for (const Row& row : {Row{16, 16, true}, Row{8, 8, true}, Row{32, 16, true}, Row{1, 0, true}, Row{16, 32, false},
                           Row{64, 16, false}, Row{5, 5, false}, Row{0, 0, false}}) {
        EXPECT_EQ(KeyCipherFitsPacket(row.block, row.iv), row.fits) << row.block << "/" << row.iv;
    }
    uint32_t iv = 0, key = 0;
    EXPECT_TRUE(vddGetSizesFromPacket(CVALGOPEN_GUID_AES, &iv, &key));
    EXPECT_EQ(iv, 16u);
    // SHA-1 is a hash algorithm, so asking it for key cipher sizes fails.
    EXPECT_FALSE(vddGetSizesFromPacket(CVALGOPEN_GUID_SHA1, &iv, &key)) << "a hash is no key cipher";
    PartitionKeyPacket packet = ClearPacket();
    // A GUID no plugin knows, so no cipher sizes can be found for it.
    packet.KeyCipher = CryptGuid{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    const Bytes stored = BytesOf(packet);
    EXPECT_FALSE(CryptPartitionKey("secret", packet, false));
    // A refused key cipher leaves the packet untouched.
    EXPECT_EQ(BytesOf(packet), stored);
}

TEST(PartitionKeyPacketTest, OnlyPacketsOfExactly184BytesAreRead) {
    const Bytes good = BytesOf(ClearPacket());
    PartitionKeyPacket packet{};
    // Sizes one byte short, one byte over and empty are all refused before anything is copied.
    for (size_t size : {size_t(0), size_t(183), size_t(185)}) {
        Bytes bytes = good;
        bytes.resize(size, 0);
        EXPECT_FALSE(ReadPartitionKeyPacket(bytes, packet)) << size;
    }
    ASSERT_TRUE(ReadPartitionKeyPacket(good, packet));
    EXPECT_EQ(BytesOf(packet), good);
}

TEST(PartitionKeyPacketTest, KeyMaterialTakesThePacketsFields) {
    const PartitionKeyPacket packet = ClearPacket();
    ImageKeyMaterial material;
    // Filled with 0xCC so any byte the call leaves unset stands out.
    std::memset(&material, 0xCC, sizeof material);
    PacketKeyMaterial(packet, 4096, 1, material);
    EXPECT_EQ(std::memcmp(&material.HashAlgo, &packet.HashAlgo, 16), 0);
    EXPECT_EQ(std::memcmp(&material.DataAlgo, &packet.DataAlgo, 16), 0);
    EXPECT_EQ(std::memcmp(material.ScramblerIV, packet.ScramblerIV, 16), 0);
    EXPECT_EQ(std::memcmp(material.MasterKey, packet.MasterKey, 64), 0);
    // The material's scrambler IV is 64 bytes and its master key 256; past the packet's 16 and 64
    // bytes they must be zeroed, not left at 0xCC.
    EXPECT_EQ(Bytes(material.ScramblerIV + 16, material.ScramblerIV + 64), Bytes(48, 0));
    EXPECT_EQ(Bytes(material.MasterKey + 64, material.MasterKey + 256), Bytes(192, 0));
    // Sector size and scramble flags come straight from the call's arguments, not from the packet.
    EXPECT_EQ(material.SectorSize, 4096u);
    EXPECT_EQ(material.ScrambleFlags, 1u);
}

}  // namespace
}  // namespace cv::volume::testing
