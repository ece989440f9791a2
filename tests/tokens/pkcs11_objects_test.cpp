// Key objects on a SoftHSM2 token through the generic PKCS #11 plug-in's
// server: rewrites that fail part-way, flags objects that disagree with the
// data, a token the module does not recognise for a moment, and the
// single sign-on setting.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "platform/registry/registry.h"
#include "tests/tokens/pkcs11_fixture.h"

namespace cv::token_test {
namespace {

// Both application attributes are stored with a trailing NUL, matching the 10 and 8 byte values of
// the end-to-end test.
const std::vector<uint8_t> kDataApplication = BytesOf(std::string("CVObjects") + '\0');
const std::vector<uint8_t> kFlagsApplication = BytesOf(std::string("CVFlags") + '\0');

// Labels are likewise compared with their NUL, so a label stored without one never matches
// LabelOf.
std::vector<uint8_t> LabelOf(const std::string& name) { return BytesOf(name + std::string(1, '\0')); }

// Little-endian order: 0x30 gives {0x30, 0, 0, 0}, and 1 gives {1, 0, 0, 0} as the end-to-end test
// expects.
std::vector<uint8_t> FlagBytes(uint32_t flags) {
    return {uint8_t(flags), uint8_t(flags >> 8), uint8_t(flags >> 16), uint8_t(flags >> 24)};
}

// The pair a write of the object stores, as the module shows it.
std::vector<RawObject> StoredPair(const std::string& name, uint32_t flags, const std::vector<uint8_t>& data) {
    // Flags object first, as the module lists them; the data object is private exactly when bit 0
    // of the flags is set.
    return {{kFlagsApplication, LabelOf(name), false, true, FlagBytes(flags)},
            {kDataApplication, LabelOf(name), (flags & 1) != 0, true, data}};
}

// Each test gets a fresh token and a harness serving the generic plug-in; requests_ is built at
// construction, before SetUp starts that server, and only names it.
class Pkcs11ObjectsTest : public Pkcs11Test {
protected:
    void SetUp() override {
        Pkcs11Test::SetUp();
        if (IsSkipped()) return;
        serial_ = softhsm_->CreateToken("objects");
        ASSERT_FALSE(serial_.empty());
        server_ = Serve();
    }

    // What the module holds for the object, seen logged in.
    std::vector<RawObject> Stored(const std::string& name, const std::string& pin = kUserPin) const {
        std::vector<RawObject> objects = softhsm_->Objects(serial_, pin);
        // Keeps only objects whose label equals the NUL-terminated name, so other keys and labels
        // stored without a NUL drop out.
        std::erase_if(objects, [&](const RawObject& object) { return object.label != LabelOf(name); });
        return objects;
    }

    std::string serial_;
    std::unique_ptr<HarnessProcess> server_;
    TokenRequests requests_ = ServerRequests();
};

TEST_F(Pkcs11ObjectsTest, ARewriteReplacesBothObjectsOrLeavesTheOldPairAsItWas) {
    const struct {
        const char* change;
        uint32_t from, to;
    } changes[] = {{"same", 1, 1}, {"protect", 0, 1}, {"unprotect", 1, 0}, {"otherbits", 0x10, 0x30}};
    const std::vector<uint8_t> oldData(64, 0xAA), newData(64, 0x55);
    // Each change is tried with no failure (fullAt 0) and with the shim's full-at setting at 1 and
    // at 2, under a distinct name such as "Iprotect1", so earlier pairs do not interfere.
    for (const auto& change : changes) {
        for (int fullAt : {0, 1, 2}) {
            const std::string name = std::string("I") + change.change + std::to_string(fullAt);
            SCOPED_TRACE(name);
            // Cleared before the first write, so a full-at setting left from the previous
            // iteration cannot fail it.
            shim_->Set({});
            ASSERT_EQ(requests_.Write(serial_, name, kUserPin, change.from, oldData), 0);
            const std::vector<RawObject> before = Stored(name);
            ASSERT_EQ(before, StoredPair(name, change.from, oldData));

            shim_->Set(fullAt == 0 ? std::vector<std::string>{} : std::vector{"full-at " + std::to_string(fullAt)});
            const int status = requests_.Write(serial_, name, kUserPin, change.to, newData);
            const bool failed = fullAt != 0;
            EXPECT_EQ(status, failed ? CVT_NO_SPACE : CVT_OK);
            // A failed rewrite must leave the old pair identical, flags and privacy included,
            // never one new object beside one old.
            EXPECT_EQ(Stored(name), failed ? before : StoredPair(name, change.to, newData));
            // Cleared again before reading back, so the checks of the data and flags are not
            // themselves refused.
            shim_->Set({});
            EXPECT_EQ(requests_.Read(serial_, name, kUserPin).data, failed ? oldData : newData);
            EXPECT_EQ(requests_.Flags(serial_, name).word, failed ? change.from : change.to);
        }
    }
}

// Each row overwrites the flags object directly after a normal write; the reported word takes bit
// 0 from the data object's privacy and, where the stored flags are four bytes, the other bits from
// them, so {0x10, 0, 0, 0} over private data reports 0x11.
TEST_F(Pkcs11ObjectsTest, TheDataObjectDecidesWhetherTheKeyNeedsThePin) {
    const std::vector<uint8_t> data(64, 0x3C);
    const struct {
        const char* drift;
        uint32_t written;
        std::vector<uint8_t> storedFlags;
        uint32_t reported;
    } rows[] = {
        {"flag cleared over private data", 1, {0, 0, 0, 0}, 1},
        {"flags of another length over private data", 1, {1}, 1},
        {"other bits kept, bit 0 from the private data", 1, {0x10, 0, 0, 0}, 0x11},
        {"flag set over public data", 0, {1, 0, 0, 0}, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.drift);
        ASSERT_EQ(requests_.Write(serial_, "Idrift", kUserPin, row.written, data), 0);
        // The flags object is stored public, as the plug-in stores it, so only its value differs
        // from a normal write.
        ASSERT_TRUE(softhsm_->Put(serial_, kFlagsApplication, LabelOf("Idrift"), false, row.storedFlags));
        const WordAnswer flags = requests_.Flags(serial_, "Idrift");
        EXPECT_EQ(flags.status, 0);
        EXPECT_EQ(flags.word, row.reported);
        const bool needsPin = (row.reported & 1) != 0;
        EXPECT_EQ(requests_.Read(serial_, "Idrift", "").status, needsPin ? CVT_PIN_REQUIRED : CVT_OK);
        EXPECT_EQ(requests_.Read(serial_, "Idrift", kUserPin).data, data);
        // A delete without a PIN follows the same reported bit 0 as the read.
        EXPECT_EQ(requests_.Delete(serial_, "Idrift", ""), needsPin ? CVT_PIN_REQUIRED : CVT_OK);
        if (needsPin) {
            EXPECT_EQ(Stored("Idrift").size(), 2u) << "a refused delete keeps the key";
            EXPECT_EQ(requests_.Delete(serial_, "Idrift", kUserPin), 0);
        }
        // Each row ends with the key gone, so the next row's write starts from nothing.
        EXPECT_TRUE(Stored("Idrift").empty());
    }
}

TEST_F(Pkcs11ObjectsTest, PrivateDataWithoutItsFlagsObjectIsReplacedByTheNextWriteWithThePin) {
    ASSERT_EQ(requests_.Write(serial_, "Iorphan", kUserPin, 1, std::vector<uint8_t>(64, 1)), 0);
    // With no value given, the expectations below treat the flags object as absent: the key is
    // neither found by Flags nor listed.
    ASSERT_TRUE(softhsm_->Put(serial_, kFlagsApplication, LabelOf("Iorphan"), false, std::nullopt));
    EXPECT_EQ(requests_.Flags(serial_, "Iorphan").status, CVT_NOT_FOUND);
    EXPECT_EQ(requests_.Objects(serial_).total, 0);
    // A write with the PIN still succeeds over the private orphan and leaves a normal pair holding
    // the new data.
    ASSERT_EQ(requests_.Write(serial_, "Iorphan", kUserPin, 1, std::vector<uint8_t>(64, 2)), 0);
    EXPECT_EQ(Stored("Iorphan"), StoredPair("Iorphan", 1, std::vector<uint8_t>(64, 2)));
}

TEST_F(Pkcs11ObjectsTest, ObjectsStoredByOthersAreReadWithinTheirBounds) {
    // A label without its NUL, longer than a name: listed cut to 31 bytes.
    const std::string longName(40, 'L');
    // 40 bytes with no NUL, stored as a flags object only; the listing cuts the name to its first
    // 31 bytes.
    ASSERT_TRUE(softhsm_->Put(serial_, kFlagsApplication, BytesOf(longName), false, FlagBytes(0)));
    const ListAnswer listed = requests_.Objects(serial_);
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.names, std::vector<std::string>{longName.substr(0, 31)});

    // A value larger than the server's buffer of 16368 bytes: 12 with its size, and no data.
    ASSERT_TRUE(softhsm_->Put(serial_, kFlagsApplication, LabelOf("Ihuge"), false, FlagBytes(0)));
    // 20000 bytes exceed the 16368-byte buffer, so the read reports the full size with a read
    // error and no data.
    ASSERT_TRUE(softhsm_->Put(serial_, kDataApplication, LabelOf("Ihuge"), false, std::vector<uint8_t>(20000, 1)));
    const ReadAnswer huge = requests_.Read(serial_, "Ihuge", "");
    EXPECT_EQ(huge.status, CVT_READ_ERROR);
    EXPECT_EQ(huge.size, 20000);
    EXPECT_TRUE(huge.data.empty());

    // The largest value that fits comes whole.
    ASSERT_TRUE(softhsm_->Put(serial_, kDataApplication, LabelOf("Ihuge"), false, std::vector<uint8_t>(16368, 2)));
    // Exactly 16368 bytes fit and come back whole; no PIN is needed because the data was stored
    // public.
    EXPECT_EQ(requests_.Read(serial_, "Ihuge", "").data, std::vector<uint8_t>(16368, 2));
}

// For protection 0 a request of 0x21 and for protection 1 a request of 0x20 would change bit 0;
// both are refused with the stored pair untouched, while keeping bit 0 stores and reports 0x20 or
// 0x21.
TEST_F(Pkcs11ObjectsTest, SettingFlagsKeepsTheProtectionBitAsTheDataHasIt) {
    const std::vector<uint8_t> data(64, 7);
    for (const uint32_t protection : {0u, 1u}) {
        SCOPED_TRACE(protection);
        ASSERT_EQ(requests_.Write(serial_, "Iflags", kUserPin, protection, data), 0);
        EXPECT_EQ(requests_.SetFlags(serial_, "Iflags", 0x20 | (protection ^ 1)), CVT_PIN_REQUIRED);
        EXPECT_EQ(Stored("Iflags"), StoredPair("Iflags", protection, data));
        EXPECT_EQ(requests_.SetFlags(serial_, "Iflags", 0x20 | protection), 0);
        EXPECT_EQ(Stored("Iflags"), StoredPair("Iflags", 0x20 | protection, data));
        EXPECT_EQ(requests_.Flags(serial_, "Iflags").word, 0x20 | protection);
    }
    // Setting flags on a name with no objects reports it not found rather than creating a flags
    // object.
    EXPECT_EQ(requests_.SetFlags(serial_, "Imissing", 0), CVT_NOT_FOUND);
}

TEST_F(Pkcs11ObjectsTest, ATokenNotRecognisedForAMomentIsNeverReportedUninitialised) {
    const std::vector<uint8_t> data(64, 9);
    ASSERT_EQ(requests_.Write(serial_, "Ikept", kUserPin, 1, data), 0);
    // While sessions go unrecognised, every operation fails with a general error, and the stored
    // pair survives unchanged once the shim is cleared.
    shim_->Set({"unrecognised-session"});
    EXPECT_EQ(requests_.Flags(serial_, "Ikept").status, CVT_ERROR);
    EXPECT_EQ(requests_.SetFlags(serial_, "Ikept", 1), CVT_ERROR);
    EXPECT_EQ(requests_.Write(serial_, "Ikept", kUserPin, 1, data), CVT_ERROR);
    EXPECT_EQ(requests_.Delete(serial_, "Ikept", kUserPin), CVT_ERROR);
    shim_->Set({});
    EXPECT_EQ(Stored("Ikept"), StoredPair("Ikept", 1, data));

    // A token the module does not recognise and reports uninitialised has no
    // object store: that one may be initialised.
    shim_->Set({"blank " + serial_, "unrecognised-info " + serial_, "unrecognised-session"});
    // Only when the module also reports the token blank and unrecognised is it called
    // uninitialised.
    EXPECT_EQ(requests_.Flags(serial_, "Ikept").status, CVT_NOT_INITIALIZED);
}

TEST_F(Pkcs11ObjectsTest, AnUninitialisedTokenIsNoTokenButToInitialisation) {
    // The free slot's blank token and a token reporting itself blank.
    shim_->Set({"blank " + serial_});
    // A blank token is not listed, and both it and the free slot's empty serial answer not
    // inserted to every object and PIN operation.
    EXPECT_EQ(requests_.Tokens().names, std::vector<std::string>{});
    for (const std::string& token : {std::string(), serial_}) {
        SCOPED_TRACE("token <" + token + ">");
        EXPECT_EQ(requests_.Flags(token, "Ikept").status, CVT_NOT_INSERTED);
        EXPECT_EQ(requests_.Objects(token).status, CVT_NOT_INSERTED);
        EXPECT_EQ(requests_.Write(token, "Inew", kUserPin, 1, {1}), CVT_NOT_INSERTED);
        EXPECT_EQ(requests_.Read(token, "Inew", kUserPin).status, CVT_NOT_INSERTED);
        EXPECT_EQ(requests_.ChangePin(token, kUserPin, "4321"), CVT_NOT_INSERTED);
        EXPECT_EQ(requests_.TokenInfo(token).status, CVT_NOT_INSERTED);
    }
    // Initialisation is the one operation allowed on the blank token; with its new user PIN the
    // token then takes writes.
    EXPECT_EQ(requests_.Init(serial_, "5678", kSoPin, true, true), 0);
    shim_->Set({});
    EXPECT_EQ(requests_.Write(serial_, "Inew", "5678", 1, {1}), 0);
}

TEST_F(Pkcs11ObjectsTest, InitialisingErasesTheTokenAndSetsItsPins) {
    ASSERT_EQ(requests_.Write(serial_, "Iold", "", 0, {1, 2, 3}), 0);
    // A wrong SO PIN refuses initialisation and leaves the existing key listed.
    EXPECT_EQ(requests_.Init(serial_, "5678", "87654321", true, true), CVT_WRONG_PIN);
    EXPECT_EQ(requests_.Objects(serial_).total, 1);
    EXPECT_EQ(requests_.Init(serial_, "5678", kSoPin, true, true), 0);
    EXPECT_EQ(requests_.Tokens().names, std::vector<std::string>{serial_});
    EXPECT_EQ(requests_.Objects(serial_).total, 0);
    EXPECT_EQ(requests_.Write(serial_, "Inew", "5678", 1, {4, 5, 6}), 0);
    EXPECT_EQ(requests_.Read(serial_, "Inew", "5678").data, (std::vector<uint8_t>{4, 5, 6}));
    // Initialisation with empty PINs is refused as needing a PIN, not run with empty ones.
    EXPECT_EQ(requests_.Init(serial_, "", "", false, false), CVT_PIN_REQUIRED);

    // The free slot's token, unlisted, gets a serial of its own once
    // initialised (and SoftHSM2 a new free slot).
    EXPECT_EQ(requests_.Tokens().names, std::vector<std::string>{serial_});
    EXPECT_EQ(requests_.Init("", "1111", "22222222", true, true), 0);
    const std::vector<std::string> after = requests_.Tokens().names;
    // The set difference with the old serial finds the newly initialised token's serial, whatever
    // it is, so it can be written with its PIN.
    std::set<std::string> added(after.begin(), after.end());
    added.erase(serial_);
    ASSERT_EQ(after.size(), 2u);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(requests_.Write(*added.begin(), "Ifresh", "1111", 1, {7}), 0);
}

TEST_F(Pkcs11ObjectsTest, ChangingThePinNeedsTheOldOne) {
    ASSERT_EQ(requests_.Write(serial_, "Ipin", kUserPin, 1, {1}), 0);
    // A wrong old PIN refuses the change; after a successful one only the new PIN reads the key.
    EXPECT_EQ(requests_.ChangePin(serial_, "0000", "4321"), CVT_WRONG_PIN);
    EXPECT_EQ(requests_.ChangePin(serial_, kUserPin, "4321"), 0);
    EXPECT_EQ(requests_.Read(serial_, "Ipin", "4321").status, 0);
    EXPECT_EQ(requests_.Read(serial_, "Ipin", kUserPin).status, CVT_WRONG_PIN);
}

// The expected strings are those SoftHSM2 reports; the summary joins manufacturer, description and
// both versions.
TEST_F(Pkcs11ObjectsTest, TheLibraryAndTokenAreDescribed) {
    const LibraryInfoAnswer library = requests_.LibraryInfo();
    EXPECT_EQ(library.status, 0);
    EXPECT_STREQ(library.info.manufacturer, "SoftHSM");
    EXPECT_STREQ(library.info.description, "Implementation of PKCS11");
    EXPECT_STREQ(library.info.version, "2.6");
    EXPECT_STREQ(library.info.summary, "SoftHSM, Implementation of PKCS11, Cryptoki v2.40, Library v2.6");

    // SoftHSM2 reports its memory as unavailable.
    const TokenInfoAnswer token = requests_.TokenInfo(serial_);
    EXPECT_EQ(token.status, 0);
    EXPECT_EQ(token.info.totalMemory, 0xFFFFFFFFu);
    EXPECT_EQ(token.info.freeMemory, 0xFFFFFFFFu);
    // A serial matching no token answers not inserted rather than a general error.
    EXPECT_EQ(requests_.TokenInfo("0000000000000000").status, CVT_NOT_INSERTED);
}

// The public key written without a PIN must need one only while RequirePIN is a DWORD of 1; a
// DWORD of 0, a string "1" or no value leave it public.
TEST_F(Pkcs11ObjectsTest, RequirePinAsADwordMakesEveryObjectNeedThePin) {
    ASSERT_EQ(requests_.Write(serial_, "Bpublic", "", 0, {1, 2}), 0);
    reg::Key signOn;
    ASSERT_EQ(reg::Key::Create(reg::Hive::LocalMachine, "Software\\Orvanta\\SingleSignOn", signOn), 0u);
    const struct {
        const char* value;
        std::function<void()> store;
        bool needsPin;
    } rows[] = {
        {"DWORD 1", [&] { signOn.SetDword("RequirePIN", 1); }, true},
        {"DWORD 0", [&] { signOn.SetDword("RequirePIN", 0); }, false},
        {"string", [&] { signOn.SetString("RequirePIN", "1"); }, false},
        {"missing", [&] { signOn.DeleteValue("RequirePIN"); }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        // Each row replaces or removes the value before querying, so rows do not depend on the
        // previous row's value.
        row.store();
        EXPECT_EQ(requests_.Flags(serial_, "Bpublic").word, row.needsPin ? 1u : 0u);
        EXPECT_EQ(requests_.Read(serial_, "Bpublic", "").status, row.needsPin ? CVT_PIN_REQUIRED : CVT_OK);
    }
}

}  // namespace
}  // namespace cv::token_test
