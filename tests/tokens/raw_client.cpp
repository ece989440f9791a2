/*
 * Builds protocol requests by hand and trades one with a token server. RequestBuilder appends
 * fields in call order: little-endian words, fixed-size text fields and raw bytes. RawExchange
 * sends the finished bytes as a single message and returns the single reply, so a test can send
 * requests the normal client would refuse.
 */
#include "tests/tokens/raw_client.h"

#include <algorithm>

#include "cvfob/wire_records.h"
#include "platform/base/text.h"

namespace cv::token_test {

RawAnswer RawExchange(const std::string& serverName, const std::vector<uint8_t>& request) {
    RawAnswer answer;
    int error = 0;
    const cvfob::Socket socket = cvfob::ConnectTo(cvfob::PathAddress(serverName), 60, &error);
    answer.connected = socket.valid();
    // On a failed connect or send the answer keeps received at kFailed and an empty reply.
    if (!answer.connected || !cvfob::SendMessage(socket, request.data(), request.size())) return answer;
    answer.reply.resize(cvfob::kMaxMessage);
    size_t length = 0;
    answer.received = cvfob::ReceiveMessage(socket, answer.reply.data(), answer.reply.size(), &length);
    answer.reply.resize(length);
    return answer;
}

RequestBuilder& RequestBuilder::Word(uint32_t value) {
    // Least significant byte first: 0x01020304 appends 04 03 02 01.
    for (int i = 0; i < 4; ++i) bytes_.push_back(uint8_t(value >> (8 * i)));
    return *this;
}

RequestBuilder& RequestBuilder::Text(const std::string& text, size_t size) {
    // Longer text is cut and shorter text is zero-padded: "ab" at size 4 gives 61 62 00 00.
    for (size_t i = 0; i < size; ++i) bytes_.push_back(i < text.size() ? uint8_t(text[i]) : 0);
    return *this;
}

RequestBuilder& RequestBuilder::Bytes(size_t count, uint8_t value) {
    bytes_.insert(bytes_.end(), count, value);
    return *this;
}

RequestBuilder& RequestBuilder::Append(const std::vector<uint8_t>& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

std::string Hex(const std::vector<uint8_t>& bytes) { return LowerHex(bytes); }

}  // namespace cv::token_test
