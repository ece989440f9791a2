/*
 * Builds token server requests byte by byte and decodes their replies into answer structs, sending
 * each request through a Transport that either hands the hex-encoded bytes to a harness's "call"
 * command or exchanges them directly on the server's socket. Each public method builds a request,
 * passes it to Send, and then decodes the reply itself or through StatusOf or List. A reply that
 * is missing, or too short or of the wrong size for its kind, leaves the answer's status at -1.
 */
#include "tests/tokens/token_requests.h"

#include <cstring>

#include "cvfob/wire_records.h"
#include "tests/tokens/raw_client.h"
#include "tests/tokens/softhsm_tokens.h"

namespace cv::token_test {

namespace {

using cvfob::CvtCommand;

// Copies a native-order 32-bit word from the given offset. A reply too short to hold all four
// bytes gives 0 instead of a read past its end; for example, a 6-byte reply read at offset 4 gives
// 0.
int32_t WordAt(const std::vector<uint8_t>& reply, size_t offset) {
    int32_t word = 0;
    if (reply.size() >= offset + 4) std::memcpy(&word, reply.data() + offset, 4);
    return word;
}

// Lays out the request shared by write, read and delete: a zero word, the flags word, 24 zero
// bytes, the token and object names padded to kCvtNameSize, and the PIN padded to kCvtPinSize.
// Then comes a use-PIN byte, which is 1 only for a non-empty PIN, three padding bytes, the data
// length word, 16 zero bytes and the data. Read and delete pass flags 0 and no data, so their
// length word is 0.
std::vector<uint8_t> ObjectRequest(CvtCommand command, const std::string& token, const std::string& object,
                                   const std::string& pin, uint32_t flags, const std::vector<uint8_t>& data = {}) {
    return RequestBuilder(command)
        .Word(0)
        .Word(flags)
        .Bytes(24)
        .Text(token, kCvtNameSize)
        .Text(object, kCvtNameSize)
        .Text(pin, kCvtPinSize)
        .Bytes(1, pin.empty() ? 0 : 1)
        .Bytes(3)
        .Word(uint32_t(data.size()))
        .Bytes(16)
        .Append(data)
        .bytes();
}

// Carries only the padded token name after the command.
std::vector<uint8_t> TokenRequest(CvtCommand command, const std::string& token) {
    return RequestBuilder(command).Text(token, kCvtNameSize).bytes();
}

}  // namespace

// The harness is captured by reference, so it must outlive the transport. The reply counts only
// when the first word of the harness's answer is "0" and a third word holds the reply in hex.
Transport ThroughHarness(HarnessProcess& harness) {
    return [&harness](const std::vector<uint8_t>& request) -> std::optional<std::vector<uint8_t>> {
        const auto words = Words(harness.Run("call " + Hex(request)));
        if (words.size() < 3 || words[0] != "0") return std::nullopt;
        return FromHex(words[2]);
    };
}

Transport ToServer(const std::string& serverName) {
    // Any receive outcome other than a whole message counts as no reply.
    return [serverName](const std::vector<uint8_t>& request) -> std::optional<std::vector<uint8_t>> {
        RawAnswer answer = RawExchange(serverName, request);
        if (answer.received != cvfob::Received::kMessage) return std::nullopt;
        return answer.reply;
    };
}

// Gives -1 for no reply or one shorter than 4 bytes; otherwise gives the first word, and any bytes
// after it are ignored.
int TokenRequests::StatusOf(const std::vector<uint8_t>& request) const {
    const auto reply = Send(request);
    return reply && reply->size() >= 4 ? WordAt(*reply, 0) : -1;
}

ListAnswer TokenRequests::List(const std::vector<uint8_t>& request) const {
    ListAnswer answer;
    const auto reply = Send(request);
    // A reply shorter than the list head gives status -1.
    if (!reply || reply->size() < sizeof(cvfob::ListReplyHead)) return answer;
    answer.status = WordAt(*reply, 0);
    answer.total = WordAt(*reply, 4);
    answer.count = WordAt(*reply, 8);
    // Names sit in fixed kCvtNameSize slots after the head. Each name is cut at its first NUL, a
    // slot with no NUL is taken whole, and a partial slot at the end is dropped. How many names
    // are taken depends on the reply's length, not on the count word.
    for (size_t offset = sizeof(cvfob::ListReplyHead); offset + kCvtNameSize <= reply->size(); offset += kCvtNameSize) {
        answer.names.emplace_back(reinterpret_cast<const char*>(reply->data() + offset),
                                  ::strnlen(reinterpret_cast<const char*>(reply->data() + offset), kCvtNameSize));
    }
    return answer;
}

ListAnswer TokenRequests::Tokens() const { return List(RequestBuilder(cvfob::CVT_CMD_GETTOKENS).bytes()); }

ListAnswer TokenRequests::Objects(const std::string& token) const {
    return List(TokenRequest(cvfob::CVT_CMD_GETOBJECTS, token));
}

WordAnswer TokenRequests::Flags(const std::string& token, const std::string& object) const {
    const auto reply = Send(
        RequestBuilder(cvfob::CVT_CMD_GETOBJECTFLAGS).Text(token, kCvtNameSize).Text(object, kCvtNameSize).bytes());
    // Only a reply of exactly the FlagsReply size is decoded; its second word is read back as
    // unsigned.
    if (!reply || reply->size() != sizeof(cvfob::FlagsReply)) return {};
    return {WordAt(*reply, 0), uint32_t(WordAt(*reply, 4))};
}

int TokenRequests::SetFlags(const std::string& token, const std::string& object, uint32_t flags) const {
    return StatusOf(RequestBuilder(cvfob::CVT_CMD_SETOBJECTFLAGS)
                        .Text(token, kCvtNameSize)
                        .Text(object, kCvtNameSize)
                        .Word(flags)
                        .bytes());
}

int TokenRequests::Write(const std::string& token, const std::string& object, const std::string& pin, uint32_t flags,
                         const std::vector<uint8_t>& data) const {
    return StatusOf(ObjectRequest(cvfob::CVT_CMD_WRITEOBJECT, token, object, pin, flags, data));
}

ReadAnswer TokenRequests::Read(const std::string& token, const std::string& object, const std::string& pin) const {
    const auto reply = Send(ObjectRequest(cvfob::CVT_CMD_READOBJECT, token, object, pin, 0));
    if (!reply || reply->size() < sizeof(cvfob::ReadReplyHead)) return {};
    // The data is everything after the head and is not checked against the size word.
    return {WordAt(*reply, 0), WordAt(*reply, 4),
            std::vector<uint8_t>(reply->begin() + sizeof(cvfob::ReadReplyHead), reply->end())};
}

int TokenRequests::Delete(const std::string& token, const std::string& object, const std::string& pin) const {
    return StatusOf(ObjectRequest(cvfob::CVT_CMD_DELETEOBJECT, token, object, pin, 0));
}

int TokenRequests::Init(const std::string& token, const std::string& userPin, const std::string& soPin, bool setUserPin,
                        bool soPinGiven) const {
    // The two flag bytes are followed by two padding bytes.
    return StatusOf(RequestBuilder(cvfob::CVT_CMD_INITTOKEN)
                        .Text(token, kCvtNameSize)
                        .Text(userPin, kCvtPinSize)
                        .Text(soPin, kCvtPinSize)
                        .Bytes(1, setUserPin ? 1 : 0)
                        .Bytes(1, soPinGiven ? 1 : 0)
                        .Bytes(2)
                        .bytes());
}

int TokenRequests::ChangePin(const std::string& token, const std::string& oldPin, const std::string& newPin) const {
    return StatusOf(RequestBuilder(cvfob::CVT_CMD_CHANGEPIN)
                        .Text(token, kCvtNameSize)
                        .Text(oldPin, kCvtPinSize)
                        .Text(newPin, kCvtPinSize)
                        .bytes());
}

TokenInfoAnswer TokenRequests::TokenInfo(const std::string& token) const {
    const auto reply = Send(TokenRequest(cvfob::CVT_CMD_GETTOKENINFO, token));
    TokenInfoAnswer answer;
    // Only a reply of exactly the TokenInfoReply size is decoded; the info is copied raw from
    // offset 4.
    if (!reply || reply->size() != sizeof(cvfob::TokenInfoReply)) return answer;
    answer.status = WordAt(*reply, 0);
    std::memcpy(&answer.info, reply->data() + 4, sizeof answer.info);
    return answer;
}

LibraryInfoAnswer TokenRequests::LibraryInfo() const {
    const auto reply = Send(RequestBuilder(cvfob::CVT_CMD_GETLIBINFO).bytes());
    LibraryInfoAnswer answer;
    // As in TokenInfo, the reply must be exactly the expected size before the info is copied from
    // offset 4.
    if (!reply || reply->size() != sizeof(cvfob::LibraryInfoReply)) return answer;
    answer.status = WordAt(*reply, 0);
    std::memcpy(&answer.info, reply->data() + 4, sizeof answer.info);
    return answer;
}

}  // namespace cv::token_test
