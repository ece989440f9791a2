// Token logon over SoftHSM2's own module behind the generic PKCS #11
// plug-in: the helper, as root, loads the module only from a file nobody but
// root can change, reached through links only root can change. Debian's own
// module path, a link, logs on; a link, a copy others may write and a copy of
// another user's each leave the password prompt.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "cvgina/logon_record.h"
#include "cvgina/wiped_buffer.h"
#include "tests/logon/logon_stack.h"
#include "tests/tokens/softhsm_tokens.h"

namespace cv::logon_test {
namespace {

namespace fs = std::filesystem;
using token_test::BytesOf;

constexpr uid_t kOtherUser = 65534;

std::vector<uint8_t> Settings(const fs::path& module) { return BytesOf(module.string() + '\0'); }

class TokenModuleLogonTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!stack_.Ready(why) || !token_test::StartSoftHsm(stack_.root(), softhsm_, &why)) GTEST_SKIP() << why;
        const std::string serial = softhsm_->CreateToken("logon");
        ASSERT_FALSE(serial.empty());
        // daemon's record, readable without the PIN, stored before any process serves the token.
        WipedBuffer record;
        ASSERT_TRUE(cv::logon::BuildLogonRecord("daemon", "s3cret", ".", record));
        const std::vector<uint8_t> label = BytesOf(std::string(cv::logon::kLogonObject) + '\0');
        ASSERT_TRUE(softhsm_->Put(serial, BytesOf(std::string("CVFlags") + '\0'), label, false,
                                  std::vector<uint8_t>{0, 0, 0, 0}));
        ASSERT_TRUE(softhsm_->Put(serial, BytesOf(std::string("CVObjects") + '\0'), label, false,
                                  std::vector<uint8_t>(record.Data(), record.Data() + record.Size())));
        stack_.install().AddBuiltToken("PkcsTokenRes.so");
    }

    // A copy of the module in a folder of root's, with that owner and mode.
    fs::path Copy(const std::string& name, uid_t owner, fs::perms mode) const {
        const fs::path folder = stack_.root() / "modules";
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms(0755));
        const fs::path copy = folder / name;
        fs::copy_file(softhsm_->module(), copy);
        EXPECT_EQ(::chown(copy.c_str(), owner, owner), 0);
        fs::permissions(copy, mode);
        return copy;
    }
    // A link to the module that another user owns, in a sticky folder all may write.
    fs::path ForeignLink() const {
        const fs::path folder = stack_.root() / "shared";
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms(01777));
        const fs::path link = folder / "libsofthsm2.so";
        fs::create_symlink(softhsm_->module(), link);
        EXPECT_EQ(::lchown(link.c_str(), kOtherUser, kOtherUser), 0);
        return link;
    }

    LogonStack stack_;
    std::optional<token_test::SoftHsm> softhsm_;
};

TEST_F(TokenModuleLogonTest, TheModuleIsLoadedOnlyFromAFileOnlyRootCanChange) {
    ASSERT_TRUE(fs::is_symlink(softhsm_->module())) << "Debian's module path is a link of root's";
    const struct {
        const char* what;
        fs::path module;
        bool logsOn;
    } rows[] = {
        {"Debian's module, through its link", softhsm_->module(), true},
        {"a link another user owns", ForeignLink(), false},
        {"a module others may write", Copy("others.so", 0, fs::perms(0646)), false},
        {"a module its group may write", Copy("group.so", 0, fs::perms(0664)), false},
        {"a module of another user", Copy("foreign.so", kOtherUser, fs::perms(0644)), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove(stack_.root() / "gina.log");
        stack_.UsePlugin("pkcs11.so", Settings(row.module));
        // No password typed: only the token can log daemon on.
        const PamRun run = stack_.Pamtester("cryvane-login", "daemon", "");
        const std::string log = stack_.GinaLog();
        EXPECT_EQ(run.succeeded(), row.logsOn) << run.output << log;
        EXPECT_EQ(log.find("Authorization by key succeeded") != std::string::npos, row.logsOn) << log;
        EXPECT_EQ(log.find("Refusing to load the PKCS #11 module") == std::string::npos, row.logsOn) << log;
    }
    // Refused, the password still logs on.
    EXPECT_TRUE(stack_.Pamtester("cryvane-login", "daemon", "s3cret\n").succeeded());
}

}  // namespace
}  // namespace cv::logon_test
