// The generic PKCS #11 plug-in over SoftHSM2's own module, nothing between:
// the module always lists its free slot with a blank token, which is no
// token to the plug-in but for initialisation. Tokens are made before the
// plug-in's server loads the module and after it has ended (SoftHSM2's file
// store is not safe for two processes at once; only the shim takes turns).
#include <gtest/gtest.h>

#include <set>

#include "tests/tokens/pkcs11_fixture.h"

namespace cv::token_test {
namespace {

class Pkcs11RealModuleTest : public Pkcs11Test {
protected:
    void SetUp() override {
        Pkcs11Test::SetUp();
        if (IsSkipped()) return;
        serial_ = softhsm_->CreateToken("real");
        ASSERT_FALSE(serial_.empty());
        Start();
    }
    // The plug-in's server with the module itself as its settings.
    void Start() {
        const std::vector<uint8_t> settings = softhsm_->ModuleSettings();
        server_ = Serve("pkcs11.so", settings);
        requests_.emplace(
            ToServer(install_.ServerName("pkcs11.so", std::string(settings.begin(), settings.end()), ::geteuid())));
    }
    void Stop() {
        requests_.reset();
        server_.reset();
    }

    std::string serial_;
    std::unique_ptr<HarnessProcess> server_;
    std::optional<TokenRequests> requests_;
};

TEST_F(Pkcs11RealModuleTest, TheOneInitialisedTokenIsTheOnlyTokenAndKeepsKeys) {
    const ListAnswer tokens = requests_->Tokens();
    EXPECT_EQ(tokens.status, 0);
    EXPECT_EQ(tokens.total, 1);
    EXPECT_EQ(tokens.names, std::vector<std::string>{serial_});

    const std::vector<uint8_t> key(64, 0x3C);
    ASSERT_EQ(requests_->Write(serial_, "Ireal", kUserPin, 1, key), 0);
    EXPECT_EQ(requests_->Objects(serial_).names, std::vector<std::string>{"Ireal"});
    EXPECT_EQ(requests_->Flags(serial_, "Ireal").word, 1u);
    EXPECT_EQ(requests_->Read(serial_, "Ireal", "").status, CVT_PIN_REQUIRED);
    EXPECT_EQ(requests_->Read(serial_, "Ireal", kUserPin).data, key);
    EXPECT_EQ(requests_->TokenInfo(serial_).status, 0);

    // The free slot's blank token answers as no token at all.
    EXPECT_EQ(requests_->TokenInfo("").status, CVT_NOT_INSERTED);
    EXPECT_EQ(requests_->Objects("").status, CVT_NOT_INSERTED);
    EXPECT_EQ(requests_->Write("", "Ireal", kUserPin, 1, key), CVT_NOT_INSERTED);
    EXPECT_EQ(requests_->Tokens().names, std::vector<std::string>{serial_});
}

TEST_F(Pkcs11RealModuleTest, TheFreeSlotIsInitialisedAndTwoTokensAreListedAsTwo) {
    EXPECT_EQ(requests_->Init("", "1111", "22222222", true, true), 0);
    const std::vector<std::string> names = requests_->Tokens().names;
    ASSERT_EQ(names.size(), 2u);
    const std::set<std::string> listed(names.begin(), names.end());
    EXPECT_TRUE(listed.count(serial_) == 1 && listed.count("") == 0) << names[0] << ", " << names[1];
    const std::string fresh = names[0] == serial_ ? names[1] : names[0];
    EXPECT_EQ(requests_->Write(fresh, "Ifresh", "1111", 1, {7}), 0);

    // A third made by softhsm2-util while no process has the module loaded.
    Stop();
    const std::string third = softhsm_->CreateToken("third");
    ASSERT_FALSE(third.empty());
    Start();
    const ListAnswer three = requests_->Tokens();
    EXPECT_EQ(three.total, 3);
    EXPECT_EQ(std::set<std::string>(three.names.begin(), three.names.end()),
              (std::set<std::string>{serial_, fresh, third}));
}

}  // namespace
}  // namespace cv::token_test
