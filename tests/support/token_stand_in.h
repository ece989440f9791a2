#pragma once
// A stand-in for the token access layer, bound by its exports' signatures:
// a plug-in with a configurable set of present tokens and one object store,
// installed for key building while it lives.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "volume/keys/token_api.h"

namespace cv::volume::testing {

struct StandInTokens {
    bool device = true;  // the plug-in opens
    std::vector<std::string> tokens{"Token 1"};
    std::string pin;  // the PIN the token wants; empty: none
    std::map<std::string, std::vector<uint8_t>> objects;
    bool writable = true;  // writes succeed
    bool listable = true;  // the object list can be read
    // What the calls saw.
    int opened = 0;
    int closed = 0;
    std::string selected;
    std::string pinEntered;
    std::string plugin;
    std::vector<uint8_t> settings;
    uint32_t openFlags = 0;
    uint32_t writeFlags = 0;
    uint32_t writeObjectFlags = 0;
    int writes = 0;
    int events = 0;  // change events handed out
    std::string eventPlugin;
};

class TokenStandIn {
public:
    TokenStandIn();
    ~TokenStandIn();
    TokenStandIn(const TokenStandIn&) = delete;
    TokenStandIn& operator=(const TokenStandIn&) = delete;
    StandInTokens& state();

private:
    const TokenApi* previous_;
};

}  // namespace cv::volume::testing
