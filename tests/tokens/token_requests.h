#pragma once
// Typed token server requests for the tests, built byte by byte as the
// protocol lays them out and sent through a transport: a harness's layer
// ("call", so the harness may take the server role over) or a direct
// connection to the server's socket.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cvfob/cvt_types.h"
#include "tests/tokens/harness_process.h"

namespace cv::token_test {

// Sends one request; the reply, or none when the exchange failed.
using Transport = std::function<std::optional<std::vector<uint8_t>>(const std::vector<uint8_t>& request)>;

Transport ThroughHarness(HarnessProcess& harness);
Transport ToServer(const std::string& serverName);

// A status of -1: no reply.
struct ListAnswer {
    int status = -1;
    int count = 0, total = 0;
    std::vector<std::string> names;
};
struct ReadAnswer {
    int status = -1;
    int size = 0;
    std::vector<uint8_t> data;
};
struct WordAnswer {
    int status = -1;
    uint32_t word = 0;
};
struct TokenInfoAnswer {
    int status = -1;
    CvtTokenInfo info{};
};
struct LibraryInfoAnswer {
    int status = -1;
    CvtLibraryInfo info{};
};

class TokenRequests {
public:
    explicit TokenRequests(Transport transport) : transport_(std::move(transport)) {}

    ListAnswer Tokens() const;
    ListAnswer Objects(const std::string& token) const;
    WordAnswer Flags(const std::string& token, const std::string& object) const;
    int SetFlags(const std::string& token, const std::string& object, uint32_t flags) const;
    // An empty PIN goes with use-PIN 0.
    int Write(const std::string& token, const std::string& object, const std::string& pin, uint32_t flags,
              const std::vector<uint8_t>& data) const;
    ReadAnswer Read(const std::string& token, const std::string& object, const std::string& pin) const;
    int Delete(const std::string& token, const std::string& object, const std::string& pin) const;
    int Init(const std::string& token, const std::string& userPin, const std::string& soPin, bool setUserPin,
             bool soPinGiven) const;
    int ChangePin(const std::string& token, const std::string& oldPin, const std::string& newPin) const;
    TokenInfoAnswer TokenInfo(const std::string& token) const;
    LibraryInfoAnswer LibraryInfo() const;

private:
    std::optional<std::vector<uint8_t>> Send(const std::vector<uint8_t>& request) const { return transport_(request); }
    int StatusOf(const std::vector<uint8_t>& request) const;
    ListAnswer List(const std::vector<uint8_t>& request) const;

    Transport transport_;
};

}  // namespace cv::token_test
