#pragma once
// A client of a token server that speaks the protocol by hand, to send what
// the layer itself never would.
#include <cstdint>
#include <string>
#include <vector>

#include "cvfob/seqpacket_socket.h"

namespace cv::token_test {

struct RawAnswer {
    bool connected = false;
    cvfob::Received received = cvfob::Received::kFailed;
    std::vector<uint8_t> reply;
};

// Connects to the server of that name, sends the bytes as one message and
// takes what comes back.
RawAnswer RawExchange(const std::string& serverName, const std::vector<uint8_t>& request);

// Requests built field by field: the command, then the text fields, each
// padded with zeros (or cut) to its size, then raw bytes.
class RequestBuilder {
public:
    explicit RequestBuilder(uint32_t command) { Word(command); }
    RequestBuilder& Word(uint32_t value);
    RequestBuilder& Text(const std::string& text, size_t size);
    RequestBuilder& Bytes(size_t count, uint8_t value = 0);
    RequestBuilder& Append(const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

std::string Hex(const std::vector<uint8_t>& bytes);

}  // namespace cv::token_test
