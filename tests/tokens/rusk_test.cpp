// The USB token plug-in through the token layer's server, over the tests'
// stand-in of the vendor library: objects as index records and data files,
// the token listing and its waits, rewrites cut at every step, and no
// vendor library at all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "tests/tokens/softhsm_tokens.h"
#include "tests/tokens/standin_fixture.h"

namespace cv::token_test {
namespace {

constexpr const char* kReader = "ruToken 0";
// The id file holds "1a2b3c" (see SetUp), and tokens are listed by that identifier in upper case,
// as "ff" comes back as "FF" below.
constexpr const char* kToken = "1A2B3C";
constexpr const char* kPin = "12345678";
constexpr const char* kAdminPin = "87654321";

// The index record the plug-in is expected to write. It has four fixed leading bytes, then the
// flags as a little-endian word, then the name cut to 31 bytes and NUL-padded to 32: 40 bytes in
// all, so even a 31-character name keeps a terminating NUL.
std::string RecordBytes(uint32_t flags, const std::string& name) {
    std::string record("\x78\x49\x23\x98", 4);
    for (int i = 0; i < 4; ++i) record += char(flags >> (8 * i));
    std::string field = name.substr(0, 31);
    field.resize(32, '\0');
    return record + field;
}

// Each test starts with the plug-in installed, one reader holding token 1a2b3c with both PINs and
// an empty mf folder, a running server and a requests client for it.
class RuskTest : public StandinTest {
protected:
    void SetUp() override {
        Install("cvrusk.so", "cvrusk");
        AddToken(kReader, "1a2b3c");
        server_ = Serve();
        requests_ = Requests();
    }

    void AddToken(const std::string& reader, const std::string& id) const {
        const auto folder = State() / "usb" / reader;
        WriteFile(folder / "userpin", kPin);
        WriteFile(folder / "adminpin", kAdminPin);
        WriteFile(folder / "retries", "10");
        std::filesystem::create_directories(folder / "mf");
        WriteFile(folder / "id", id);
    }
    // A path inside the first reader's mf folder, where, as the tests below check, 0982 holds
    // index records and 0983 the data files.
    std::filesystem::path Stored(const std::string& path) const { return State() / "usb" / kReader / "mf" / path; }

    std::unique_ptr<HarnessProcess> server_;
    TokenRequests requests_{Transport{}};
};

TEST_F(RuskTest, ThePlugInDescribesItself) {
    HarnessProcess probe(install_, Options(true));
    EXPECT_EQ(probe.Run("info cvrusk.so"), "0 ruToken USB 54");
}

TEST_F(RuskTest, ObjectsAreStoredAsIndexRecordsAndDataFilesAndComeBackAsWritten) {
    EXPECT_EQ(requests_.Objects(kToken).status, 0) << "a token without folders has no objects";
    EXPECT_EQ(requests_.Objects(kToken).total, 0);
    const struct {
        const char* name;
        const char* pin;
        uint32_t flags;
        std::vector<uint8_t> data;
        const char* rules;
    } rows[] = {
        {"Ipublic", "", 0x10, std::vector<uint8_t>(64, 0xA5), "0 0 255\n1 0 255\n6 0 255\n"},
        {"Iprotected", kPin, 1, std::vector<uint8_t>(64, 0x5A), "0 1 2\n1 1 2\n6 1 2\n"},
        {"H123456789012345678901234567890", "", 0, std::vector<uint8_t>(3000, 7), "0 0 255\n1 0 255\n6 0 255\n"},
    };
    // Identifiers are handed out in write order from 0000. Each object becomes a record 0982/id
    // and a data file 0983/id, each with a .rules file. Only the data file's rules follow the
    // object's protection; the record's are the same for every row.
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        ASSERT_EQ(requests_.Write(kToken, rows[i].name, rows[i].pin, rows[i].flags, rows[i].data), 0);
        // Four digits only while i stays below 10: row 2 gives 0002.
        const std::string id = "000" + std::to_string(i);
        EXPECT_EQ(ReadFile(Stored("0982/" + id)), RecordBytes(rows[i].flags, rows[i].name));
        EXPECT_EQ(ReadFile(Stored("0983/" + id)), std::string(rows[i].data.begin(), rows[i].data.end()));
        EXPECT_EQ(ReadFile(Stored("0983/" + id + ".rules")), rows[i].rules);
        EXPECT_EQ(ReadFile(Stored("0982/" + id + ".rules")), "0 0 255\n1 0 255\n6 0 255\n");
    }
    const ListAnswer listed = requests_.Objects(kToken);
    // Listed in the order written, the 31-character name whole.
    EXPECT_EQ(listed.names, (std::vector<std::string>{"Ipublic", "Iprotected", "H123456789012345678901234567890"}));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(requests_.Flags(kToken, row.name).word, row.flags);
        EXPECT_EQ(requests_.Read(kToken, row.name, row.pin).data, row.data);
    }
    // A protected object asks for the PIN when none is given and rejects a wrong one, while a
    // missing name is NOT_FOUND for both reading and flags.
    EXPECT_EQ(requests_.Read(kToken, "Iprotected", "").status, CVT_PIN_REQUIRED);
    EXPECT_EQ(requests_.Read(kToken, "Iprotected", "0000").status, CVT_WRONG_PIN);
    EXPECT_EQ(requests_.Read(kToken, "Imissing", "").status, CVT_NOT_FOUND);
    EXPECT_EQ(requests_.Flags(kToken, "Imissing").status, CVT_NOT_FOUND);

    // Refused without the PIN, and the object is still readable afterwards.
    EXPECT_EQ(requests_.Delete(kToken, "Iprotected", ""), CVT_PIN_REQUIRED) << "the token refuses it";
    EXPECT_EQ(requests_.Read(kToken, "Iprotected", kPin).data, rows[1].data);
    EXPECT_EQ(requests_.Delete(kToken, "Iprotected", kPin), 0);
    // Deleting a name that no longer exists still returns 0.
    EXPECT_EQ(requests_.Delete(kToken, "Iprotected", kPin), 0) << "a missing object is deleted";
    EXPECT_FALSE(std::filesystem::exists(Stored("0982/0001")));
    EXPECT_FALSE(std::filesystem::exists(Stored("0983/0001")));
    EXPECT_EQ(requests_.Objects(kToken).total, 2);
    // The next new object takes the freed identifier.
    ASSERT_EQ(requests_.Write(kToken, "Inext", "", 0, {1}), 0);
    // Identifier 0001, freed by the delete, is reused although 0002 is still taken.
    EXPECT_EQ(ReadFile(Stored("0982/0001")), RecordBytes(0, "Inext"));
}

TEST_F(RuskTest, FilesOfTheIndexFolderThatAreNoRecordsArePassedOver) {
    ASSERT_EQ(requests_.Write(kToken, "Ikept", "", 0, {1, 2, 3}), 0);
    // The first eight bytes of a record, then 32 'N's where the name field should hold a
    // terminating NUL.
    const std::string unterminated = RecordBytes(0, "").substr(0, 8) + std::string(32, 'N');
    const struct {
        const char* file;
        std::string bytes;
    } strays[] = {
        {"0982/0001", RecordBytes(0, "Ikept").substr(0, 39)},
        {"0982/0002", RecordBytes(0, "Ikept") + "x"},
        {"0982/0003", "XXXX" + RecordBytes(0, "Ikept").substr(4)},
    };
    for (const auto& stray : strays) WriteFile(Stored(stray.file), stray.bytes);
    WriteFile(Stored("0982/0004"), unterminated);
    WriteFile(Stored("0983/0004"), "long");
    const ListAnswer listed = requests_.Objects(kToken);
    // Of the strays only 0004 is listed, its name cut to 31 characters, with 0983/0004 as its
    // data. The record one byte short, the one a byte too long and the one with the wrong leading
    // bytes are all ignored.
    EXPECT_EQ(listed.names, (std::vector<std::string>{"Ikept", std::string(31, 'N')}));
    EXPECT_EQ(requests_.Read(kToken, "Ikept", "").data, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(requests_.Read(kToken, std::string(31, 'N'), "").data, BytesOf("long"));
    // A rewrite takes the first identifier no file has.
    ASSERT_EQ(requests_.Write(kToken, "Ikept", "", 0, {4}), 0);
    // Identifiers 0000 to 0004 all have files, so the new record takes 0005, and the old 0000 is
    // removed afterwards.
    EXPECT_EQ(ReadFile(Stored("0982/0005")), RecordBytes(0, "Ikept"));
    EXPECT_FALSE(std::filesystem::exists(Stored("0982/0000")));
    // Stray files are left exactly as they were written.
    for (const auto& stray : strays) EXPECT_EQ(ReadFile(Stored(stray.file)), stray.bytes);
}

TEST_F(RuskTest, ARewriteCutAtAnyStepLeavesTheOldObjectOrTheNewOneWhole) {
    const std::vector<uint8_t> oldData(64, 0x11), newData(64, 0x22);
    // The calls of a rewrite, in order; the server dies before the n-th.
    const struct {
        const char* call;
        int nth;
    } cuts[] = {
        {"rtCreateFile", 1},
        {"rtUpdateFile", 1},
        {"rtCreateFile", 2},
        {"rtUpdateFile", 2},
        {"rtDeleteFileObjectInCurrentFolder", 1},
        {"rtDeleteFileObjectInCurrentFolder", 2},
    };
    // Each cut starts from a whole old object, written over whatever the previous iteration left.
    for (const auto& cut : cuts) {
        const std::string trace = std::string(cut.call) + " " + std::to_string(cut.nth);
        SCOPED_TRACE(trace);
        ASSERT_EQ(requests_.Write(kToken, "Ikey", kPin, 1, oldData), 0);
        SetKnob("kill-at", std::to_string(cut.nth) + " " + cut.call);
        EXPECT_EQ(requests_.Write(kToken, "Ikey", kPin, 1, newData), -1) << "the server was to die";
        // A fresh server is needed before the token can be read again.
        server_ = Serve();
        const ReadAnswer read = requests_.Read(kToken, "Ikey", kPin);
        EXPECT_EQ(read.status, 0);
        // Either version is acceptable, but not a mix, no error, and no second object.
        EXPECT_TRUE(read.data == oldData || read.data == newData);
        EXPECT_EQ(requests_.Objects(kToken).names, std::vector<std::string>{"Ikey"});
        // Whatever the cut left, the next write and delete clear it up.
        ASSERT_EQ(requests_.Write(kToken, "Ikey", kPin, 1, newData), 0);
        EXPECT_EQ(requests_.Read(kToken, "Ikey", kPin).data, newData);
        ASSERT_EQ(requests_.Delete(kToken, "Ikey", kPin), 0);
        EXPECT_EQ(requests_.Objects(kToken).total, 0);
    }
}

TEST_F(RuskTest, AFailedRewriteLeavesTheOldObjectAsItWas) {
    const std::vector<uint8_t> oldData(64, 0x11), newData(4000, 0x22);
    const struct {
        const char* failure;
        std::function<void()> make;
        const char* pin;
        int status;
    } rows[] = {
        {"short update", [&] { SetKnob("short-update", "1"); }, kPin, CVT_ERROR},
        {"no room for both", [&] { WriteFile(State() / "usb" / kReader / "capacity", "4100"); }, kPin, CVT_NO_SPACE},
        {"old one protected, no PIN", [] {}, "", CVT_PIN_REQUIRED},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.failure);
        // Clears any capacity limit left by the previous row before the old object is written
        // again.
        std::filesystem::remove(State() / "usb" / kReader / "capacity");
        ASSERT_EQ(requests_.Write(kToken, "Ikey", kPin, 1, oldData), 0);
        row.make();
        EXPECT_EQ(requests_.Write(kToken, "Ikey", row.pin, 1, newData), row.status);
        EXPECT_EQ(requests_.Read(kToken, "Ikey", kPin).data, oldData);
        EXPECT_EQ(requests_.Objects(kToken).total, 1);
        // The 0983 folder holds only the old data file and its rules, so no part of the new data
        // is left behind.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Stored("0983")), {}), 2)
            << "one file and its rules";
    }
}

TEST_F(RuskTest, TokensAreListedByTheirIdentifiersAfterTheReadersSettle) {
    // "Other reader" holds a token too, yet only the ruToken readers are listed, in reader order.
    AddToken("ruToken 1", "ff");
    AddToken("Other reader", "77");
    const ListAnswer listed = requests_.Tokens();
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.names, (std::vector<std::string>{kToken, "FF"}));

    const struct {
        const char* knob;
        int status;
    } rows[] = {{"299 9000", 0}, {"300 9000", CVT_ERROR}, {"1 6F00", CVT_ERROR}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.knob);
        ClearCalls();
        AwaitDeviceListing();
        SetKnob("enum-fail", row.knob);
        const ListAnswer waited = requests_.Tokens();
        EXPECT_EQ(waited.status, row.status);
        EXPECT_EQ(waited.total, row.status == 0 ? 2 : 0);
        // Listing works normally again for the next row and the calls after the loop.
        SetKnob("enum-fail", "0");
    }
    // Pulled out: no token, and 7 where one is needed.
    std::filesystem::remove_all(State() / "usb" / "ruToken 1");
    // With its id file gone, the first reader counts as holding no token.
    std::filesystem::remove(State() / "usb" / kReader / "id");
    EXPECT_EQ(requests_.Tokens().total, 0);
    EXPECT_EQ(requests_.Objects(kToken).status, CVT_NOT_INSERTED);
    EXPECT_EQ(requests_.Write(kToken, "Ikey", "", 0, {1}), CVT_NOT_INSERTED);
}

TEST_F(RuskTest, AReaderLockedByAnotherProcessIsWaitedFor) {
    const auto lockFile = State() / "usb" / kReader / ".lock";
    // This process holds the reader's exclusive lock, so the server's writer has to wait on it.
    const int held = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    std::thread writer([&] { EXPECT_EQ(requests_.Write(kToken, "Ilocked", "", 0, {1}), 0); });
    // The writer has reached rtLock and is blocked there; no login-related call has happened yet.
    EXPECT_TRUE(WaitFor([&] { return CallCount("rtLock") == 1; }));
    EXPECT_EQ(CallCount("rtLogout"), 0u) << "nothing is done before the lock is had";
    ::close(held);
    // Closing the descriptor above releases the lock, and only then can the write finish.
    writer.join();
    EXPECT_EQ(requests_.Read(kToken, "Ilocked", "").data, std::vector<uint8_t>{1});
}

TEST_F(RuskTest, InitialisingNeedsBothPinsAndTheAdministratorsAndChangingThePinTheOldOne) {
    ASSERT_EQ(requests_.Write(kToken, "Iold", "", 0, {1}), 0);
    // With the fourth argument false the call is refused even though the administrator PIN is
    // right; with a wrong administrator PIN it is WRONG_PIN. Neither refused call touches the
    // stored object.
    EXPECT_EQ(requests_.Init(kToken, "1111", kAdminPin, false, true), CVT_PIN_REQUIRED);
    EXPECT_EQ(requests_.Init(kToken, "1111", "00000000", true, true), CVT_WRONG_PIN);
    EXPECT_EQ(requests_.Objects(kToken).total, 1);
    EXPECT_EQ(requests_.Init(kToken, "1111", kAdminPin, true, true), 0);
    EXPECT_EQ(CallCount("rtInitializeToken"), 1u);
    // Initialising removes every object but recreates the empty 0982 and 0983 folders.
    EXPECT_EQ(requests_.Objects(kToken).total, 0);
    EXPECT_TRUE(std::filesystem::is_directory(Stored("0982")));
    EXPECT_TRUE(std::filesystem::is_directory(Stored("0983")));
    // The user PIN is now 1111, so the old one no longer opens the token.
    EXPECT_EQ(requests_.ChangePin(kToken, kPin, "2222"), CVT_WRONG_PIN);
    EXPECT_EQ(requests_.ChangePin(kToken, "1111", "2222"), 0);
    EXPECT_EQ(requests_.Write(kToken, "Inew", "2222", 1, {2}), 0);
    EXPECT_EQ(requests_.Read(kToken, "Inew", "2222").data, std::vector<uint8_t>{2});
}

TEST_F(RuskTest, WithoutTheVendorLibraryEveryTokenCallSaysTheDriverIsMissingAtOnce) {
    server_.reset();
    // The server is started without the vendor library.
    server_ = Serve({}, false);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(requests_.Tokens().status, CVT_NO_DRIVER);
    EXPECT_EQ(requests_.Objects(kToken).status, CVT_NO_DRIVER);
    EXPECT_EQ(requests_.Read(kToken, "Ikey", "").status, CVT_NO_DRIVER);
    EXPECT_EQ(requests_.Write(kToken, "Ikey", "", 0, {1}), CVT_NO_DRIVER);
    EXPECT_EQ(requests_.Delete(kToken, "Ikey", ""), CVT_NO_DRIVER);
    EXPECT_EQ(requests_.Init(kToken, "1", "2", true, true), CVT_NO_DRIVER);
    // Every call fails without waiting, well inside 30 seconds, and the plug-in's log names the
    // library it could not load.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_NE(PluginLog().find("rtAPIEX.so"), std::string::npos);
}

}  // namespace
}  // namespace cv::token_test
