// The records and protocol of the token layer, byte for byte, and the checks
// both ends apply to what they receive.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "cvfob/reply_parsers.h"
#include "cvfob/request_parser.h"
#include "cvfob/server_address.h"
#include "cvfob/status_texts.h"
#include "cvfob/wire_records.h"

namespace cvfob {
namespace {

// The last two rows show that a value outside the known statuses, above or below them, gets the
// generic text.
TEST(StatusTexts, EveryStatusHasItsTextAndOthersTheGenericOne) {
    const struct {
        CvtStatus status;
        const char* text;
    } rows[] = {
        {CVT_ERROR, "Token system error."},
        {CVT_NO_MEMORY, "Token system error: Memory shortage."},
        {CVT_BAD_SETTINGS, "Token system error: Incorect settings."},
        {CVT_NO_DRIVER,
         "Token system error: Failed to open token driver. Tre to reinstall driver for your electronic key."},
        {CVT_NOT_INSERTED, "Token system error: Token is not inserted. Please insert token and try again"},
        {CVT_NO_SPACE, "Token system error: No space left on tje token."},
        {CVT_LIBRARY_EXCEPTION, "Token system error: Error caught when calling PKCS library."},
        {16, "Token system error."},
        {-1, "Token system error."},
    };
    for (const auto& row : rows) EXPECT_STREQ(StatusText(row.status), row.text) << row.status;
}

// Fills length bytes with 'x' and puts the command in the first four in host byte order. The text
// fields are therefore left without a terminator.
std::vector<uint8_t> Request(uint32_t command, size_t length) {
    std::vector<uint8_t> bytes(length, 'x');
    std::memcpy(bytes.data(), &command, sizeof command);
    return bytes;
}

// Builds a write-object request: its head and then dataBytes of payload, with the stated
// dataLength overwritten so that it may disagree with what is carried.
std::vector<uint8_t> Write(uint32_t statedLength, size_t dataBytes) {
    std::vector<uint8_t> bytes = Request(CVT_CMD_WRITEOBJECT, sizeof(ObjectRequest) + dataBytes);
    std::memcpy(bytes.data() + offsetof(ObjectRequest, dataLength), &statedLength, sizeof statedLength);
    return bytes;
}

// Each command must arrive at exactly its fixed length. A write must be its head plus exactly the
// data it states. The largest accepted write, 16196 data bytes, fills the 16384-byte limit named
// by the last row, so the head is 188 bytes, the length the 187-byte row falls short of.
TEST(RequestParser, TakesOnlyTheExactLengthOfEachCommand) {
    const struct {
        const char* request;
        std::vector<uint8_t> bytes;
        bool taken;
    } rows[] = {
        {"3 bytes", std::vector<uint8_t>{1, 0, 0}, false},
        {"exit", Request(CVT_CMD_EXIT, 4), true},
        {"token list", Request(CVT_CMD_GETTOKENS, 4), true},
        {"token list with a tail", Request(CVT_CMD_GETTOKENS, 5), false},
        {"init token", Request(CVT_CMD_INITTOKEN, 168), true},
        {"init token of 167 bytes", Request(CVT_CMD_INITTOKEN, 167), false},
        {"change PIN", Request(CVT_CMD_CHANGEPIN, 164), true},
        {"object flags", Request(CVT_CMD_GETOBJECTFLAGS, 68), true},
        {"set object flags", Request(CVT_CMD_SETOBJECTFLAGS, 72), true},
        {"set object flags short", Request(CVT_CMD_SETOBJECTFLAGS, 68), false},
        {"objects", Request(CVT_CMD_GETOBJECTS, 36), true},
        {"delete", Request(CVT_CMD_DELETEOBJECT, 188), true},
        {"read", Request(CVT_CMD_READOBJECT, 188), true},
        {"read with data", Request(CVT_CMD_READOBJECT, 189), false},
        {"library info", Request(CVT_CMD_GETLIBINFO, 4), true},
        {"token info", Request(CVT_CMD_GETTOKENINFO, 36), true},
        {"command 12", Request(12, 4), false},
        {"write of 50 bytes", Write(50, 50), true},
        {"write of no data", Write(0, 0), true},
        {"write of the largest data", Write(16196, 16196), true},
        {"write stating more than it carries", Write(100, 50), false},
        {"write stating less than it carries", Write(10, 50), false},
        {"write head cut short", Request(CVT_CMD_WRITEOBJECT, 187), false},
        {"message over 16384 bytes", Write(16197, 16197), false},
    };
    // A stated data length that differs from the bytes carried is refused in either direction.
    for (auto row : rows) {
        EXPECT_EQ(ParseRequest(row.bytes.data(), row.bytes.size()).has_value(), row.taken) << row.request;
    }
}

// Parsing writes a NUL into the last byte of each name and PIN field in place, so the 32-byte
// token field reads back as 31 'x'. Flag bytes and the trailing data are left untouched.
TEST(RequestParser, EndsEveryNameAndPinInsideItsField) {
    std::vector<uint8_t> init = Request(CVT_CMD_INITTOKEN, sizeof(InitTokenRequest));
    ASSERT_TRUE(ParseRequest(init.data(), init.size()));
    const auto* parsed = reinterpret_cast<const InitTokenRequest*>(init.data());
    EXPECT_EQ(std::string(parsed->token), std::string(31, 'x'));
    EXPECT_EQ(std::string(parsed->userPin), std::string(63, 'x'));
    EXPECT_EQ(std::string(parsed->soPin), std::string(63, 'x'));
    EXPECT_EQ(parsed->setUserPin, 'x');  // flags are no text

    std::vector<uint8_t> object = Write(4, 4);
    ASSERT_TRUE(ParseRequest(object.data(), object.size()));
    const auto* head = reinterpret_cast<const ObjectRequest*>(object.data());
    EXPECT_EQ(std::string(head->token), std::string(31, 'x'));
    EXPECT_EQ(std::string(head->object), std::string(31, 'x'));
    EXPECT_EQ(std::string(head->pin), std::string(63, 'x'));
    EXPECT_EQ(object.back(), 'x');  // the data stays as sent
}

// Puts a reply head in front of tail zero bytes, so the head's counts and sizes can be set to
// disagree with what follows.
template <typename Head>
std::vector<uint8_t> Reply(Head head, size_t tail) {
    std::vector<uint8_t> bytes(sizeof head + tail, 0);
    std::memcpy(bytes.data(), &head, sizeof head);
    return bytes;
}

// A list reply must carry exactly count names of 32 bytes each. Two names need 64 bytes after the
// head. The total may exceed count, but count must stay under 512 and must not be negative. A
// failing status must come with no names, and anything shorter than the head is refused.
TEST(ReplyParsers, TakeOnlyTheLengthTheirHeadsState) {
    const struct {
        const char* reply;
        std::vector<uint8_t> bytes;
        bool taken;
    } lists[] = {
        {"two names", Reply(ListReplyHead{CVT_OK, 2, 2}, 64), true},
        {"two names, one sent", Reply(ListReplyHead{CVT_OK, 2, 2}, 32), false},
        {"no names", Reply(ListReplyHead{CVT_OK, 0, 0}, 0), true},
        {"511 names", Reply(ListReplyHead{CVT_OK, 600, 511}, 511 * 32), true},
        {"512 names", Reply(ListReplyHead{CVT_OK, 600, 512}, 512 * 32), false},
        {"negative count", Reply(ListReplyHead{CVT_OK, 0, -1}, 0), false},
        {"failure", Reply(ListReplyHead{CVT_NOT_INSERTED, 0, 0}, 0), true},
        {"failure with names", Reply(ListReplyHead{CVT_NOT_INSERTED, 1, 1}, 32), false},
        {"short head", std::vector<uint8_t>(11), false},
    };
    for (const auto& row : lists) EXPECT_EQ(ParseListReply(row.bytes).has_value(), row.taken) << row.reply;

    const struct {
        const char* reply;
        std::vector<uint8_t> bytes;
        bool taken;
        size_t data;
    } reads[] = {
        {"64 bytes", Reply(ReadReplyHead{CVT_OK, 64, {}}, 64), true, 64},
        {"64 bytes, 63 sent", Reply(ReadReplyHead{CVT_OK, 64, {}}, 63), false, 0},
        {"larger than a message", Reply(ReadReplyHead{CVT_OK, 20000, {}}, 16368), true, 16368},
        {"negative size", Reply(ReadReplyHead{CVT_OK, -5, {}}, 0), true, 0},
        {"failure", Reply(ReadReplyHead{CVT_WRONG_PIN, 0, {}}, 0), true, 0},
        {"failure with data", Reply(ReadReplyHead{CVT_WRONG_PIN, 4, {}}, 4), false, 0},
        {"short head", std::vector<uint8_t>(15), false, 0},
    };
    // A read reply's data must match its stated size, with two exceptions. A size larger than a
    // message can hold is cut to the 16368 bytes left after the head, which 15 bytes cannot hold.
    // A negative size yields no data. A failing status must come with no data.
    for (const auto& row : reads) {
        const auto parsed = ParseReadReply(row.bytes);
        ASSERT_EQ(parsed.has_value(), row.taken) << row.reply;
        if (parsed) {
            EXPECT_EQ(parsed->data.size(), row.data) << row.reply;
        }
    }

    // Fixed replies are taken only at their exact size: 452 bytes for library info, and 4 for a
    // bare status. A 12-byte flags reply is refused.
    EXPECT_TRUE(ParseFixedReply<LibraryInfoReply>(std::vector<uint8_t>(452)));
    EXPECT_FALSE(ParseFixedReply<LibraryInfoReply>(std::vector<uint8_t>(451)));
    EXPECT_FALSE(ParseFixedReply<FlagsReply>(std::vector<uint8_t>(12)));
    EXPECT_TRUE(ParseFixedReply<StatusReply>(std::vector<uint8_t>(4)));
}

// The name is 32 lowercase hex characters. A trailing slash on the root does not change it, while
// every other change to root, plug-in or settings does.
TEST(ServerName, NamesOneServerPerRootPluginAndSettings) {
    const std::vector<uint8_t> none, some{'a'};
    const std::string name = ServerName("/tmp/root", "pkcs11.so", none);
    EXPECT_EQ(name.size(), 32u);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(ServerName("/tmp/root/", "pkcs11.so", none), name);
    EXPECT_NE(ServerName("/tmp/other", "pkcs11.so", none), name);
    EXPECT_NE(ServerName("/tmp/root", "cvslota.so", none), name);
    EXPECT_NE(ServerName("/tmp/root", "pkcs11.so", some), name);
    // Field boundaries count: moving a byte from the name into the settings changes the server.
    EXPECT_NE(ServerName("/tmp/root", "pkcs11.soa", none), ServerName("/tmp/root", "pkcs11.so", some));
}

// The address length counts the path and its NUL. A path one shorter than sun_path fills the
// struct exactly. A path with no room left for its NUL, or an empty path, gets length 0.
TEST(PathAddress, HoldsThePathWithItsNulOrNothing) {
    const std::string path = "/run/user/1000/cryvane/cvfob/" + std::string(32, 'a');
    const SocketAddress address = PathAddress(path);
    EXPECT_EQ(std::string(address.address.sun_path), path);
    EXPECT_EQ(address.length, offsetof(sockaddr_un, sun_path) + path.size() + 1);
    EXPECT_EQ(PathAddress(std::string(sizeof address.address.sun_path - 1, 'x')).length, sizeof(sockaddr_un));
    EXPECT_EQ(PathAddress(std::string(sizeof address.address.sun_path, 'x')).length, 0u);
    EXPECT_EQ(PathAddress("").length, 0u);
}

}  // namespace
}  // namespace cvfob
