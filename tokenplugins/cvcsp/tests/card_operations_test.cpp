// The plug-in's token operations against the virtual card in this process.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "tests/support/state_root_fixture.h"
#include "tokenplugins/cvcsp/apdu.h"
#include "tokenplugins/cvcsp/card_connection.h"
#include "tokenplugins/cvcsp/card_mutex.h"
#include "tokenplugins/cvcsp/card_store.h"
#include "tokenplugins/cvcsp/object_file.h"
#include "tokenplugins/cvcsp/object_operations.h"
#include "tokenplugins/cvcsp/tests/fake_pcsc.h"
#include "tokenplugins/cvcsp/tests/hex.h"
#include "tokenplugins/cvcsp/token_list.h"

namespace cvt::cvcsp {
namespace {

using test::Bytes;
using test::Hex;

// The PIN the virtual card starts with. InitToken's test checks this through card.pin() before
// changing it.
constexpr const char* kPin = "12345678";
// The token is named by its reader, so the token name is the reader name the fake PC/SC lists.
const char* const kToken = kReaderName;

// Builds an object file as the card stores it: a header of kObjectHeaderSize bytes holding the
// flags, the PIN marker and the name, followed by the data. Files written by the plug-in in these
// tests compare equal only with withPin true, even for flags 0. Foreign files added directly use
// the default false.
Bytes ObjectBytes(const std::string& name, uint32_t flags, const Bytes& data, bool withPin = false) {
    Bytes file(kObjectHeaderSize);
    WriteObjectHeader(file.data(), flags, withPin, name);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

// Each test gets a fresh state root, one virtual card and a fake PC/SC whose only reader holds
// that card. Tests drive the plug-in's public operations and then look at the card's files and the
// commands it received.
class CardOperations : public StateRootTest {
protected:
    void SetUp() override {
        StateRootTest::SetUp();
        // Only the token's reader is listed here. Tests that need other readers, no card, or no
        // readers at all replace this list.
        pcsc.readers = {{kReaderName, &card}};
    }

    // A null pin sends usePin 0. Any other pin is sent with usePin 1, and by default that is kPin
    // even for unprotected objects.
    CvtStatus Write(const char* name, const std::string& data, uint32_t flags = 0, const char* pin = kPin) {
        return WriteObject(kToken, name, pin, pin != nullptr ? 1 : 0, flags, data.data(),
                           static_cast<int>(data.size()));
    }

    // The 70000-byte buffer is larger than any object's data the card accepts (65491 bytes), so a
    // read never fails for lack of room. size starts at -1 and is clamped to 0, so a failed read
    // leaves data empty rather than stale. A null pin is passed as an empty string with usePin 0.
    CvtStatus Read(const char* name, std::string& data, const char* pin = nullptr) {
        std::vector<char> buffer(70000);
        int size = -1;
        const CvtStatus status = ReadObject(kToken, name, pin != nullptr ? pin : "", pin != nullptr ? 1 : 0,
                                            buffer.data(), static_cast<int>(buffer.size()), &size);
        data.assign(buffer.data(), static_cast<size_t>(std::max(size, 0)));
        return status;
    }

    // Lists into room for 16 names. Each slot is kCvtNameSize bytes holding one terminated name,
    // and the first count slots are read back. total reports how many objects exist, which may
    // exceed count.
    std::vector<std::string> Names(CvtStatus* status = nullptr, int* total = nullptr) {
        char buffer[16 * kCvtNameSize];
        int count = -1, all = -1;
        const CvtStatus listed = GetObjects(kToken, buffer, sizeof buffer, &count, &all);
        if (status != nullptr) *status = listed;
        if (total != nullptr) *total = all;
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) names.emplace_back(buffer + i * kCvtNameSize);
        return names;
    }

    // The object files on the card with this name.
    size_t FilesNamed(const std::string& name) const {
        // Counts files whose header parses and carries this name. Files too short for a header, or
        // not parseable as one, count as none, so foreign files never add to the count.
        size_t files = 0;
        for (const uint16_t id : card.ObjectFileIds()) {
            const std::optional<Bytes> contents = card.ObjectFile(id);
            const auto header = contents ? ParseObjectHeader(contents->data(), contents->size()) : std::nullopt;
            files += header && header->name == name ? 1 : 0;
        }
        return files;
    }

    // Checks that this exact command, byte for byte, reached the card at some point in the test.
    bool Sent(const Bytes& command) const {
        return std::find(card.commands.begin(), card.commands.end(), command) != card.commands.end();
    }

    // Tests reset or restore the card by assigning to this member. The reader list keeps pointing
    // at the same object, so the plug-in sees the new state without re-registering anything.
    test::VirtualCard card;
    test::FakePcsc pcsc;
};

// Listing a card that lacks the object folder creates the folder and selects it. Afterwards every
// connection and context the operation opened is closed again.
TEST_F(CardOperations, AFreshCardGetsItsObjectFolder) {
    ASSERT_FALSE(card.HasObjectFolder());
    CvtStatus status = CVT_ERROR;
    EXPECT_TRUE(Names(&status).empty());
    EXPECT_EQ(status, CVT_OK);
    EXPECT_TRUE(card.HasObjectFolder());
    EXPECT_TRUE(Sent(Hex("80 E0 38 00 00 00 06 09 84 20 00 43 56")));
    EXPECT_TRUE(Sent(Hex("00 A4 00 00 00 00 02 09 84 00 00")));
    EXPECT_EQ(pcsc.controlCodes.front(), kReaderControlCode);
    EXPECT_EQ(pcsc.openConnections, 0);
    EXPECT_EQ(pcsc.openContexts, 0);
}

// Even an unprotected object is created with the open access rules and then filled by one WRITE
// BINARY at offset 0 carrying the header and the data. It takes 0001, the first free identifier.
TEST_F(CardOperations, WritesAnObjectByteForByte) {
    ASSERT_EQ(Write("I", "abc"), CVT_OK);
    EXPECT_TRUE(
        Sent(Hex("00 E0 01 00 00 00 3A 85 81 37 00 01 00 00 00 2F 80 81 01 01 90 81 00 80 81 01 04 90 81 00 "
                 "80 81 01 02 90 81 00 80 81 01 40 90 81 00 80 81 01 10 90 81 00 80 81 01 08 90 81 00 "
                 "80 81 01 20 97 81 00")));
    const Bytes file = ObjectBytes("I", 0, {'a', 'b', 'c'}, true);
    Bytes write = Hex("00 D0 00 00 00 00 2F");
    write.insert(write.end(), file.begin(), file.end());
    EXPECT_TRUE(Sent(write));
    EXPECT_EQ(card.ObjectFile(0x0001), file);
    // Pins the stored header's leading bytes, so any change to the header layout shows up here.
    EXPECT_EQ(Hex("78 49 23 98 00 00 00 00 4E 00 00 00 49"), Bytes(file.begin(), file.begin() + 13));
    std::string data;
    EXPECT_EQ(Read("I", data), CVT_OK);
    EXPECT_EQ(data, "abc");
}

// Files that do not parse as objects keep their identifiers. The new object takes 0002, the first
// one free counting from 0001, and the listing skips both foreign files.
TEST_F(CardOperations, AForeignFileKeepsItsIdentifierAndIsSkipped) {
    card.AddForeignFile(0x0001, Bytes(60, 0x11));
    card.AddForeignFile(0x0005, Bytes(10, 0x22));
    ASSERT_EQ(Write("K", "key"), CVT_OK);
    EXPECT_EQ(card.ObjectFileIds(), (std::vector<uint16_t>{0x0001, 0x0005, 0x0002}));
    int total = -1;
    EXPECT_EQ(Names(nullptr, &total), std::vector<std::string>{"K"});
    EXPECT_EQ(total, 1);
}

// 65491 bytes is the largest object data accepted. One byte more fails with CVT_NO_MEMORY before
// any command is sent, as the unchanged command count shows.
TEST_F(CardOperations, ObjectSizeLimitIsTheCardFileLimit) {
    const std::string largest(65491, 'x');
    ASSERT_EQ(Write("big", largest), CVT_OK);
    std::string data;
    EXPECT_EQ(Read("big", data), CVT_OK);
    EXPECT_EQ(data, largest);
    const size_t commands = card.commands.size();
    EXPECT_EQ(Write("bigger", std::string(65492, 'x')), CVT_NO_MEMORY);
    EXPECT_EQ(card.commands.size(), commands);
}

// The card must refuse a protected file's contents to everyone until VERIFY. The file's read,
// update, write and delete modes all require the PIN. The session ends with a card reset, so the
// verified state does not last beyond it.
TEST_F(CardOperations, ProtectedObjectsNeedThePinOnTheCardItself) {
    ASSERT_EQ(Write("I", "secret", CVT_OBJ_PIN_REQUIRED), CVT_OK);
    EXPECT_EQ(card.PinModes(0x0001), (std::set<uint8_t>{0x01, 0x02, 0x04, 0x40}));
    EXPECT_FALSE(card.verified()) << "the card was left verified";
    EXPECT_EQ(pcsc.dispositions.back(), static_cast<DWORD>(SCARD_RESET_CARD));

    // Any PC/SC program that selects the file is refused its contents.
    card.Process(Hex("00 A4 00 00 00 00 02 3F 00 00 00"));
    // Selects down through the folders to file 0001 without any VERIFY, as another PC/SC program
    // could.
    for (const char* folder :
         {"00 A4 04 00 00 00 07 41 53 45 50 4B 43 53 00 00", "00 A4 04 00 00 00 06 50 55 42 4C 49 43 00 00",
          "00 A4 04 00 00 00 02 43 56 00 00", "00 A4 02 00 00 00 02 00 01 00 00"}) {
        card.Process(Hex(folder));
    }
    // Reading past the header is refused by the card itself. The header alone still comes back
    // with its status word (46 bytes), so listing and flag queries work without the PIN.
    EXPECT_EQ(card.Process(Hex("00 B0 00 00 00 00 32")), Hex("69 82"));
    EXPECT_EQ(card.Process(Hex("00 B0 00 00 00 00 2C")).size(), 46u) << "the header stays open";
    EXPECT_EQ(card.Process(Hex("00 E4 02 00 00 00 02 00 01")), Hex("69 82"));

    // Without a PIN, the object is still listed and its flags are read from the open header.
    EXPECT_EQ(Names(), std::vector<std::string>{"I"});
    uint32_t flags = 0;
    EXPECT_EQ(GetObjectFlags(kToken, "I", &flags), CVT_OK);
    EXPECT_EQ(flags, CVT_OBJ_PIN_REQUIRED);
    std::string data;
    // No PIN gives CVT_PIN_REQUIRED, and a wrong PIN gives CVT_WRONG_PIN with no data. Only the
    // right PIN returns the contents, and the card is left unverified afterwards.
    EXPECT_EQ(Read("I", data), CVT_PIN_REQUIRED);
    EXPECT_EQ(Read("I", data, "wrong"), CVT_WRONG_PIN);
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(Read("I", data, kPin), CVT_OK);
    EXPECT_EQ(data, "secret");
    EXPECT_FALSE(card.verified());

    // A refused write or delete leaves the stored file byte for byte as it was. Only a delete with
    // the right PIN removes it.
    EXPECT_EQ(Write("I", "other", CVT_OBJ_PIN_REQUIRED, "wrong"), CVT_WRONG_PIN);
    EXPECT_EQ(DeleteObject(kToken, "I", "", 0), CVT_PIN_REQUIRED);
    EXPECT_EQ(DeleteObject(kToken, "I", "wrong", 1), CVT_WRONG_PIN);
    EXPECT_EQ(card.ObjectFile(0x0001),
              ObjectBytes("I", CVT_OBJ_PIN_REQUIRED, Bytes{'s', 'e', 'c', 'r', 'e', 't'}, true));
    EXPECT_EQ(DeleteObject(kToken, "I", kPin, 1), CVT_OK);
    EXPECT_TRUE(card.ObjectFileIds().empty());
    EXPECT_FALSE(card.verified());
}

// With one retry left, a wrong PIN uses that retry up. The card answers 63 C0, which decodes to
// CVT_ERROR, not CVT_WRONG_PIN.
TEST_F(CardOperations, APinUsedUpGivesTwo) {
    ASSERT_EQ(Write("I", "secret", CVT_OBJ_PIN_REQUIRED), CVT_OK);
    card.SetPin(kPin, 1);
    std::string data;
    EXPECT_EQ(Read("I", data, "wrong"), CVT_ERROR);  // 63 C0
}

// A rewrite cut at each command, by a card that stops answering or by one
// pulled out, and then the object read, written or deleted again. The cut
// write leaves one whole version, the newer one as soon as its file is whole;
// what comes next settles the two files a cut leaves, so the next write is
// what is read and a deletion leaves nothing that comes back.
TEST_F(CardOperations, ARewriteCutAtAnyCommandThenWrittenAndDeletedAgain) {
    enum class Fault { Silent, Pulled };
    enum class Next { Read, Write, Delete };
    const struct {
        const char* what;
        Fault fault;
        uint32_t flags;
    } faults[] = {
        {"the card stops answering", Fault::Silent, 0},
        {"the card is pulled", Fault::Pulled, 0},
        {"the card stops answering, protected object", Fault::Silent, CVT_OBJ_PIN_REQUIRED},
        {"the card is pulled, protected object", Fault::Pulled, CVT_OBJ_PIN_REQUIRED},
    };
    for (const auto& row : faults) {
        for (const Next next : {Next::Read, Next::Write, Next::Delete}) {
            card = test::VirtualCard();
            // A free identifier below the object's: where the first free one from 0001 would go.
            ASSERT_EQ(Write("A", "gone"), CVT_OK);
            ASSERT_EQ(Write("K", "version-1", row.flags), CVT_OK);
            ASSERT_EQ(Write("L", "neighbour"), CVT_OK);
            ASSERT_EQ(DeleteObject(kToken, "A", "", 0), CVT_OK);
            // The card is copied once after setup, so every cut starts from the same files and
            // identifiers.
            const test::VirtualCard before = card;
            bool duplicatesSeen = false;
            // cut is how many steps the armed counter allows before the fault. The loop runs until
            // the rewrite finishes before its counter fires.
            for (int cut = 0;; ++cut) {
                SCOPED_TRACE(std::string(row.what) + ", then " +
                             (next == Next::Read    ? "read"
                              : next == Next::Write ? "write"
                                                    : "delete") +
                             ", cut after " + std::to_string(cut));
                card = before;
                (row.fault == Fault::Silent ? card.knobs.failAfter : pcsc.pullAfter) = cut;
                const CvtStatus cutWrite = Write("K", "version-2", row.flags);
                // The counter is zero only when the fault was reached. A counter still above zero
                // means the rewrite finished first, and a cut of 0 always counts as having come.
                const bool cutCame = (row.fault == Fault::Silent ? card.knobs.failAfter : pcsc.pullAfter) == 0;
                // Both counters are disarmed before the checks, so the follow-up operations run
                // against a working card.
                card.knobs.failAfter = pcsc.pullAfter = -1;
                const size_t left = FilesNamed("K");
                // At least one cut must leave both versions, or the settling of duplicates below
                // would go untested.
                duplicatesSeen = duplicatesSeen || left == 2;
                ASSERT_LE(left, 2u);
                std::string data;
                if (next == Next::Read) {
                    ASSERT_EQ(Read("K", data, kPin), CVT_OK);
                    // Two files, or a write that returned CVT_OK, means the new file was whole, so
                    // version-2 must be read. One file after a failed write means the old version
                    // stays.
                    if (cutWrite == CVT_OK || left == 2) {
                        EXPECT_EQ(data, "version-2");
                    } else {
                        EXPECT_EQ(data, "version-1");
                    }
                    // A read with the PIN settles the pair, leaving a single K file.
                    EXPECT_EQ(FilesNamed("K"), 1u);
                }
                if (next != Next::Delete) {
                    ASSERT_EQ(Write("K", "version-3", row.flags), CVT_OK);
                    ASSERT_EQ(Read("K", data, kPin), CVT_OK);
                    EXPECT_EQ(data, "version-3");
                    EXPECT_EQ(FilesNamed("K"), 1u);
                }
                // Deletion must remove every K file whatever an earlier cut left behind. The
                // neighbour L must survive untouched.
                ASSERT_EQ(DeleteObject(kToken, "K", kPin, 1), CVT_OK);
                EXPECT_EQ(Read("K", data, kPin), CVT_NOT_FOUND);
                EXPECT_EQ(FilesNamed("K"), 0u);
                EXPECT_EQ(Names(), std::vector<std::string>{"L"});
                ASSERT_EQ(Read("L", data), CVT_OK);
                EXPECT_EQ(data, "neighbour");
                if (!cutCame) {
                    EXPECT_EQ(cutWrite, CVT_OK);
                    // A rewrite that finishes on its own takes more than ten counted steps, so the
                    // cuts covered its middle as well as its ends.
                    EXPECT_GT(cut, 10);
                    break;
                }
            }
            EXPECT_TRUE(duplicatesSeen) << "no cut left two files of one name";
        }
    }
}

// Files of one name, as a cut rewrite (of this plug-in or an earlier one) or
// another program leaves them. The newest is the one a rewrite's allocation
// puts after the other: less than half the identifier space on, counting on
// from FFFE to 0001. It is listed once, read, and replaced by a write; the
// others go with the next read (those the session may delete), write or
// deletion, and nothing else does.
TEST_F(CardOperations, DuplicateCardFilesSettleOnTheNewest) {
    struct File {
        uint16_t id;
        const char* data;
        bool protectedFile = false;
    };
    // The four access modes that a protected file opens only after VERIFY. Foreign files marked
    // protected in the rows get these modes.
    const std::set<uint8_t> pinModes{kAccessRead, kAccessUpdate, kAccessWrite, kAccessDelete};
    // leftAfterRead is 2 only where an older file is protected and the read has no PIN: the read
    // still returns the newest but cannot remove that older file.
    const struct {
        const char* what;
        std::vector<File> files;  // in chain order
        const char* readPin;
        size_t leftAfterRead;
    } rows[] = {
        {"the newer after the older", {{0x0001, "older"}, {0x0002, "newest"}}, nullptr, 1},
        {"the newer first in the chain", {{0x0006, "newest"}, {0x0005, "older"}}, nullptr, 1},
        {"allocated on past FFFE", {{0xFFFE, "older"}, {0x0001, "newest"}}, nullptr, 1},
        {"a gap between them", {{0x0010, "older"}, {0x0200, "newest"}}, nullptr, 1},
        {"three of one name", {{0x0003, "oldest"}, {0x0005, "newest"}, {0x0004, "older"}}, nullptr, 1},
        {"a protected older file, read without the PIN", {{0x0001, "older", true}, {0x0002, "newest"}}, nullptr, 2},
        {"a protected older file, read with the PIN", {{0x0001, "older", true}, {0x0002, "newest"}}, kPin, 1},
        {"both protected", {{0x0001, "older", true}, {0x0002, "newest", true}}, kPin, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        card = test::VirtualCard();
        // An unrelated object M comes first in the chain, so both the listing order and M's
        // survival can be checked.
        card.AddForeignFile(0x0100, ObjectBytes("M", 0, {'m'}));
        uint32_t newestFlags = 0;
        for (const File& file : row.files) {
            const uint32_t flags = file.protectedFile ? CVT_OBJ_PIN_REQUIRED : 0;
            // A flag query must report the flags of the file holding "newest", whichever
            // identifier that file has.
            if (std::string(file.data) == "newest") newestFlags = flags;
            const std::string data = file.data;
            card.AddForeignFile(file.id, ObjectBytes("K", flags, Bytes(data.begin(), data.end()), file.protectedFile),
                                file.protectedFile ? pinModes : std::set<uint8_t>{});
        }
        int total = -1;
        // K is listed once, however many files hold it, after M in chain order. total counts
        // objects, not files.
        EXPECT_EQ(Names(nullptr, &total), (std::vector<std::string>{"M", "K"}));
        EXPECT_EQ(total, 2);
        uint32_t flags = 0xFF;
        EXPECT_EQ(GetObjectFlags(kToken, "K", &flags), CVT_OK);
        EXPECT_EQ(flags, newestFlags);
        EXPECT_EQ(FilesNamed("K"), row.files.size()) << "a listing or a flag query removes nothing";

        std::string data;
        // The read returns the newest file whatever the order of identifiers in the chain,
        // including a wrap past FFFE and a gap between the files.
        ASSERT_EQ(Read("K", data, row.readPin), CVT_OK);
        EXPECT_EQ(data, "newest");
        EXPECT_EQ(FilesNamed("K"), row.leftAfterRead);
        // A protected older file remains. A write or delete without a PIN would have to remove it,
        // so both must refuse, and nothing changes.
        if (row.leftAfterRead > 1) {
            // What a write or deletion would have to remove asks for the PIN, and nothing changes.
            EXPECT_EQ(Write("K", "written", 0, nullptr), CVT_PIN_REQUIRED);
            EXPECT_EQ(DeleteObject(kToken, "K", "", 0), CVT_PIN_REQUIRED);
            EXPECT_EQ(FilesNamed("K"), row.leftAfterRead);
            ASSERT_EQ(Read("K", data), CVT_OK);
            EXPECT_EQ(data, "newest");
        }
        // A write with the newest file's flags replaces every K file with one. The deletion that
        // follows then leaves none, and M stays readable throughout.
        ASSERT_EQ(Write("K", "written", newestFlags), CVT_OK);
        ASSERT_EQ(Read("K", data, kPin), CVT_OK);
        EXPECT_EQ(data, "written");
        EXPECT_EQ(FilesNamed("K"), 1u);
        ASSERT_EQ(DeleteObject(kToken, "K", kPin, 1), CVT_OK);
        EXPECT_EQ(FilesNamed("K"), 0u);
        EXPECT_EQ(Read("M", data), CVT_OK);
        EXPECT_EQ(data, "m");
    }
}

// A rewrite's new file goes to the first free identifier after the object's
// file, so that of two files a cut leaves the newer is known; a new object's
// to the first free one from 0001. Identifiers that end the chain, name the
// master file or the current folder in paths, or the object folder itself are
// never taken.
TEST_F(CardOperations, ARewriteTakesTheFirstFreeIdentifierAfterTheObjectsFile) {
    const struct {
        const char* what;
        uint16_t object;
        std::vector<uint16_t> taken;
        uint16_t expected;
    } rows[] = {
        {"a free identifier below", 0x0005, {0x0006}, 0x0007},
        {"on past FFFE", 0xFFFE, {}, 0x0001},
        {"on past FFFE, 0001 taken", 0xFFFE, {0x0001}, 0x0002},
        {"the object folder's identifier", 0x0983, {}, 0x0985},
        {"the master file's", 0x3EFF, {}, 0x3F01},
        {"the current folder's in paths", 0x3FFE, {}, 0x4000},
    };
    // Puts K at row.object and fills row.taken. The rewrite's file must land at row.expected, and
    // K's old file must be gone, since the expected list holds only the taken identifiers and the
    // new one.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        card = test::VirtualCard();
        card.AddForeignFile(row.object, ObjectBytes("K", 0, {'o', 'l', 'd'}));
        for (const uint16_t id : row.taken) card.AddForeignFile(id, ObjectBytes("other", 0, {'x'}));
        ASSERT_EQ(Write("K", "new"), CVT_OK);
        std::vector<uint16_t> expected = row.taken;
        expected.push_back(row.expected);
        EXPECT_EQ(card.ObjectFileIds(), expected);
        ASSERT_TRUE(card.ObjectFile(row.expected).has_value());
        EXPECT_EQ(*card.ObjectFile(row.expected), ObjectBytes("K", 0, {'n', 'e', 'w'}, true));
    }
    // A new object, unlike a rewrite, takes the first free identifier from 0001. Here that is
    // below the existing 0002.
    card = test::VirtualCard();
    card.AddForeignFile(0x0002, ObjectBytes("other", 0, {'x'}));
    ASSERT_EQ(Write("N", "new object"), CVT_OK);
    EXPECT_EQ(card.ObjectFileIds(), (std::vector<uint16_t>{0x0002, 0x0001}));

    // AllocatedAfter(a, b) holds when a lies one to kRewriteReach steps on from b, counting past
    // FFFE to 0001. Equal identifiers never count. For example b plus kRewriteReach is still after
    // b, but one step further is not.
    EXPECT_TRUE(AllocatedAfter(0x0002, 0x0001));
    EXPECT_FALSE(AllocatedAfter(0x0001, 0x0002));
    EXPECT_FALSE(AllocatedAfter(0x0001, 0x0001));
    EXPECT_TRUE(AllocatedAfter(0x0001, 0xFFFE));
    EXPECT_FALSE(AllocatedAfter(0xFFFE, 0x0001));
    EXPECT_TRUE(AllocatedAfter(0x0001 + kRewriteReach, 0x0001));
    EXPECT_FALSE(AllocatedAfter(0x0002 + kRewriteReach, 0x0001));
}

// Settling cut at each command never takes the newest file: a read cut
// anywhere, then one whole, gives the newest; a deletion cut anywhere leaves
// the newest or nothing, never an older file.
TEST_F(CardOperations, SettlingCutAtAnyCommandKeepsTheNewest) {
    // For a read and then a deletion, each cut is tried in turn until the operation succeeds. The
    // card holds two older and two newer K files interleaved in chain order, with 0004 the newest.
    for (const bool deleting : {false, true}) {
        for (int cut = 0;; ++cut) {
            SCOPED_TRACE(std::string(deleting ? "delete" : "read") + " cut after " + std::to_string(cut));
            card = test::VirtualCard();
            card.AddForeignFile(0x0001, ObjectBytes("K", 0, {'o', 'l', 'd'}));
            card.AddForeignFile(0x0003, ObjectBytes("K", 0, {'o', 'l', 'd', 'e', 'r'}));
            card.AddForeignFile(0x0002, ObjectBytes("K", 0, {'n', 'e', 'w'}));
            card.AddForeignFile(0x0004, ObjectBytes("K", 0, {'n', 'e', 'w', 'e', 's', 't'}));
            card.knobs.failAfter = cut;
            std::string data;
            const CvtStatus status = deleting ? DeleteObject(kToken, "K", "", 0) : Read("K", data);
            card.knobs.failAfter = -1;
            const CvtStatus after = Read("K", data);
            // A deletion that succeeded leaves no K file. A failed deletion, or any read, must
            // leave exactly the newest file and nothing older.
            if (deleting && status == CVT_OK) {
                EXPECT_EQ(after, CVT_NOT_FOUND);
                EXPECT_EQ(FilesNamed("K"), 0u);
            } else {
                ASSERT_EQ(after, CVT_OK);
                EXPECT_EQ(data, "newest");
                EXPECT_EQ(FilesNamed("K"), 1u);
            }
            // The first cut the operation survives ends the loop, so every earlier cut point has
            // been tried.
            if (status == CVT_OK) break;
        }
    }
}

// 1000 free bytes cannot hold a second 1000-byte object beside the first. The rewrite therefore
// fails with CVT_NO_SPACE, and the old data stays readable.
TEST_F(CardOperations, NoRoomForBothKeepsTheOldObject) {
    ASSERT_EQ(Write("K", std::string(1000, 'o')), CVT_OK);
    card.SetEepromFree(1000);
    EXPECT_EQ(Write("K", std::string(1000, 'n')), CVT_NO_SPACE);
    std::string data;
    EXPECT_EQ(Read("K", data), CVT_OK);
    EXPECT_EQ(data, std::string(1000, 'o'));
}

// 61 xx and 6C xx decode as success but still fail a read, and so does an unknown word. Short or
// empty answers give CVT_ERROR. In every case the caller's data comes back empty.
TEST_F(CardOperations, FaultyAnswersFailTheRead) {
    ASSERT_EQ(Write("K", "key"), CVT_OK);
    const struct {
        const char* what;
        std::function<void(test::CardKnobs&)> knob;
        CvtStatus status;
    } cases[] = {
        {"61 xx on READ BINARY", [](test::CardKnobs& k) { k.statusFor[0xB0] = 0x6110; }, CVT_READ_ERROR},
        {"6C xx on READ BINARY", [](test::CardKnobs& k) { k.statusFor[0xB0] = 0x6C2F; }, CVT_READ_ERROR},
        {"short READ BINARY", [](test::CardKnobs& k) { k.cutAnswerFor[0xB0] = 20; }, CVT_ERROR},
        {"one byte", [](test::CardKnobs& k) { k.cutAnswerFor[0xB0] = 1; }, CVT_ERROR},
        {"short SELECT", [](test::CardKnobs& k) { k.cutAnswerFor[0xA4] = 20; }, CVT_ERROR},
        {"empty answers", [](test::CardKnobs& k) { k.cutAnswerFor[0xA4] = 0; }, CVT_ERROR},
        {"unknown word", [](test::CardKnobs& k) { k.statusFor[0xB0] = 0x9001; }, CVT_READ_ERROR},
    };
    for (const auto& c : cases) {
        // Knobs are cleared for each case, so only one fault is active at a time.
        card.knobs = {};
        c.knob(card.knobs);
        std::string data = "untouched";
        EXPECT_EQ(Read("K", data), c.status) << c.what;
        EXPECT_TRUE(data.empty()) << c.what;
    }
}

// Walks over the object files stop at either end mark, 0000 or FFFF, or when a file comes round
// again. A cyclic chain therefore neither loops forever nor repeats names, and a missing object is
// still reported as CVT_NOT_FOUND.
TEST_F(CardOperations, WalksEndAtEitherMarkOrARepeatedFile) {
    ASSERT_EQ(Write("A", "1"), CVT_OK);
    ASSERT_EQ(Write("B", "2"), CVT_OK);
    for (const uint16_t end : {uint16_t{0x0000}, uint16_t{0xFFFF}}) {
        for (const bool cyclic : {false, true}) {
            card.knobs.chainEnd = end;
            card.knobs.cyclicChain = cyclic;
            EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B"})) << end << cyclic;
            uint32_t flags = 0;
            EXPECT_EQ(GetObjectFlags(kToken, "C", &flags), CVT_NOT_FOUND);
        }
    }
}

// The first file's name field is filled from byte 12 for 32 bytes with no terminator, and its name
// is read as 31 characters. That matches the second file's name, so both files hold one object.
// The 43-byte file is too short for a header and is skipped.
TEST_F(CardOperations, NamesEndAtByte31) {
    Bytes unterminated = ObjectBytes("", 0, {'d'});
    std::memset(unterminated.data() + 12, 'n', 32);
    card.AddForeignFile(0x0001, unterminated);
    card.AddForeignFile(0x0002, ObjectBytes(std::string(31, 'n'), 0, {'e'}));
    card.AddForeignFile(0x0003, Bytes(43, 0));  // shorter than a header
    // Both files hold the one object of that name: listed once, the newer read.
    int total = -1;
    EXPECT_EQ(Names(nullptr, &total), std::vector<std::string>{std::string(31, 'n')});
    EXPECT_EQ(total, 1);
    std::string data;
    // A 40-character name finds the 31-character object, so lookups cut names at the same byte as
    // the listing.
    EXPECT_EQ(Read(std::string(40, 'n').c_str(), data), CVT_OK);
    EXPECT_EQ(data, "e");
}

// With setUserPin 0 the call asks for the PIN. A wrong administrator PIN is refused and the user
// PIN stays as it was.
TEST_F(CardOperations, InitialisationSetsTheUserPinWithTheAdministratorPin) {
    EXPECT_EQ(InitToken(kToken, "4321", kPin, 0, 1), CVT_PIN_REQUIRED);
    EXPECT_EQ(InitToken(kToken, "4321", "wrong", 1, 1), CVT_WRONG_PIN);
    EXPECT_EQ(card.pin(), kPin);
    // Gives the card its retries back after the wrong attempt, so the next VERIFY is not the last.
    card.SetPin(kPin, 3);
    EXPECT_EQ(InitToken(kToken, "4321", kPin, 1, 1), CVT_OK);
    EXPECT_EQ(card.pin(), "4321");
    EXPECT_TRUE(card.HasObjectFolder());
    EXPECT_FALSE(card.verified());
    // A CHANGE REFERENCE DATA answered with 69 82 is reported as CVT_WRONG_PIN here, and the PIN
    // stays unchanged.
    card.knobs.statusFor[0x24] = 0x6982;
    EXPECT_EQ(InitToken(kToken, "5555", "4321", 1, 1), CVT_WRONG_PIN);
    EXPECT_EQ(card.pin(), "4321");
}

// An empty old PIN gives CVT_PIN_REQUIRED and a wrong one CVT_WRONG_PIN. A change that succeeds
// leaves the card unverified.
TEST_F(CardOperations, ChangesThePin) {
    EXPECT_EQ(ChangePin(kToken, "", "1111"), CVT_PIN_REQUIRED);
    EXPECT_EQ(ChangePin(kToken, "wrong", "1111"), CVT_WRONG_PIN);
    EXPECT_EQ(ChangePin(kToken, kPin, "1111"), CVT_OK);
    EXPECT_EQ(card.pin(), "1111");
    EXPECT_FALSE(card.verified());
}

// Only the token's reader with the expected card counts as a token. Other reader names, an 18-byte
// ATR, an empty reader and no readers at all each give total 0.
TEST_F(CardOperations, ListsOurReaderWithOurCardOnly) {
    test::VirtualCard longAtr;
    longAtr.knobs.atrSize = 18;
    test::VirtualCard second;
    pcsc.readers = {{"Other Reader 00 00", &second}, {"Athena ASEDrive IIIe USB 01 00", &second}, {kReaderName, &card}};
    char buffer[4 * kCvtNameSize];
    int count = -1, total = -1;
    EXPECT_EQ(GetTokens(buffer, sizeof buffer, &count, &total), CVT_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(total, 1);
    EXPECT_STREQ(buffer, kReaderName);
    // A buffer one byte short of a name slot returns no names but still reports the total.
    EXPECT_EQ(GetTokens(buffer, kCvtNameSize - 1, &count, &total), CVT_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(total, 1);

    pcsc.readers = {{kReaderName, &longAtr}};
    EXPECT_EQ(GetTokens(buffer, sizeof buffer, &count, &total), CVT_OK);
    EXPECT_EQ(total, 0);
    pcsc.readers = {{kReaderName, nullptr}};
    EXPECT_EQ(GetTokens(buffer, sizeof buffer, &count, &total), CVT_OK);
    EXPECT_EQ(total, 0);
    pcsc.readers.clear();
    EXPECT_EQ(GetTokens(buffer, sizeof buffer, &count, &total), CVT_OK);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(pcsc.openConnections, 0);
}

// No PC/SC service gives CVT_NO_DRIVER. An empty reader, no reader, another reader's name or a
// card with another ATR give CVT_NOT_INSERTED. No command reaches the card, and no connection is
// left open.
TEST_F(CardOperations, WithoutServiceReaderOrCard) {
    uint32_t flags = 0;
    pcsc.noService = true;
    int count = -1, total = -1;
    EXPECT_EQ(GetTokens(nullptr, 0, &count, &total), CVT_NO_DRIVER);
    EXPECT_EQ(GetObjectFlags(kToken, "K", &flags), CVT_NO_DRIVER);
    pcsc.noService = false;
    pcsc.readers = {{kReaderName, nullptr}};
    EXPECT_EQ(GetObjectFlags(kToken, "K", &flags), CVT_NOT_INSERTED);
    pcsc.readers.clear();
    EXPECT_EQ(GetObjectFlags(kToken, "K", &flags), CVT_NOT_INSERTED);
    pcsc.readers = {{"Athena ASEDrive IIIe USB 01 00", &card}};
    EXPECT_EQ(GetObjectFlags("Athena ASEDrive IIIe USB 01 00", "K", &flags), CVT_NOT_INSERTED);
    card.knobs.atrSize = 18;  // a card, but not the token's
    pcsc.readers = {{kReaderName, &card}};
    EXPECT_EQ(GetObjectFlags(kToken, "K", &flags), CVT_NOT_INSERTED);
    EXPECT_TRUE(card.commands.empty());
    EXPECT_EQ(pcsc.openConnections, 0);
}

// A pull after 12 PC/SC calls fails the rewrite. The old key stays readable afterwards.
TEST_F(CardOperations, ACardPulledMidWayFailsCleanly) {
    ASSERT_EQ(Write("K", "old key"), CVT_OK);
    pcsc.pullAfter = 12;
    EXPECT_NE(Write("K", "new key"), CVT_OK);
    pcsc.pullAfter = -1;
    std::string data;
    EXPECT_EQ(Read("K", data), CVT_OK);
    EXPECT_EQ(data, "old key");
}

// The mutex wait is cut to 100, so a lock held on another thread makes the operation return
// CVT_ERROR instead of blocking. Once the lock is released and the wait restored to 30000, the
// same query reaches the card.
TEST_F(CardOperations, AStuckSessionElsewhereGivesTwoInBoundedTime) {
    SetCardMutexWaitForTests(100);
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        const CardMutexScope lock;
        held = true;
        while (!release) std::this_thread::yield();
    });
    while (!held) std::this_thread::yield();
    uint32_t flags = 0;
    EXPECT_EQ(GetObjectFlags(kToken, "K", &flags), CVT_ERROR);
    release = true;
    holder.join();
    SetCardMutexWaitForTests(30000);
    EXPECT_EQ(GetObjectFlags(kToken, "K", &flags), CVT_NOT_FOUND);
}

// CardStateText names the highest state bit set. For example 0x54's highest bit is SCARD_SPECIFIC,
// while no bit or only an unknown bit gives the fallback text.
TEST(CardStateText, NamesTheHighestBit) {
    EXPECT_STREQ(CardStateText(SCARD_PRESENT | SCARD_POWERED | SCARD_NEGOTIABLE), "SCARD_NEGOTIABLE");
    EXPECT_STREQ(CardStateText(SCARD_ABSENT), "SCARD_ABSENT");
    EXPECT_STREQ(CardStateText(0x54), "SCARD_SPECIFIC");
    EXPECT_STREQ(CardStateText(0x100), "Unknown or unexpected card state");
    EXPECT_STREQ(CardStateText(0), "Unknown or unexpected card state");
}

}  // namespace
}  // namespace cvt::cvcsp
