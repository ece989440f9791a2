// The header operations when a cipher-host call or the page locking fails:
// each failing step gives its own status and leaves the caller's memory as it was.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "tests/support/cipher_algorithm_kinds.h"
#include "volume/tests/fault_plugin_control.h"
#include "tests/support/header_fixture.h"
#include "volume/tests/lock_fault.h"
#include "tests/support/build_paths.h"

namespace cv::volume::testing {
namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new CipherHostEnvironment);

const Bytes kPassword = Material("correct horse battery staple");

enum class Operation { Create, Renew, Save, Load };
const char* Name(Operation op) {
    static const char* const kNames[] = {"create", "renew", "save", "load"};
    return kNames[static_cast<int>(op)];
}

// A control export of the fault plug-in the host has loaded.
template <typename Fn>
Fn Control(const char* name) {
    void* handle = dlopen(VOLUME_FAULT_PLUGIN_DIR "/volume_fault_plugin.so", RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return nullptr;
    Fn fn = reinterpret_cast<Fn>(dlsym(handle, name));
    dlclose(handle);  // drops only the reference taken just now
    return fn;
}

Bytes Raw(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    return Bytes(bytes, bytes + size);
}

struct Outcome {
    int status;
    Bytes untouched;  // the caller's memory as a failed call must leave it
    Bytes after;
};

class HeaderFaultTest : public ::testing::Test {
protected:
    // The environment's host serves the installed plug-ins; these tests need
    // the fault plug-in's folder instead, and hand the host back afterwards.
    static void SetUpTestSuite() {
        Crypt_End();
        ASSERT_EQ(Crypt_InitA(VOLUME_FAULT_PLUGIN_DIR), CRYPT_OK);
        header_ = NewHeader(CVALGOPEN_GUID_AES, CVALGOPEN_GUID_SHA1, CVALGOPEN_GUID_AES);
        block_ = SaveBlock(header_, kPassword);
    }
    static void TearDownTestSuite() {
        Crypt_End();
        Crypt_InitA((cv::testing::DistDir() + "/CryptPlugins").c_str());
    }
    void SetUp() override {
        arm_ = Control<FaultArmFn>(kFaultArm);
        calls_ = Control<FaultCallsFn>(kFaultCalls);
        ASSERT_TRUE(arm_ && calls_) << "the fault plug-in is not loaded";
        ASSERT_EQ(block_.size(), 512u);
    }
    void TearDown() override {
        if (arm_) arm_(FaultSlot::None, 0);
    }

    static Outcome Run(Operation op) {
        switch (op) {
            case Operation::Create: {
                ImageHeader header{};  // callers pass it zeroed
                Bytes untouched = Raw(&header, sizeof(header));
                int status = Image_CreateHeader(CVALGOPEN_GUID_AES, CVALGOPEN_GUID_SHA1, CVALGOPEN_GUID_AES, 1 << 20,
                                                512, &header);
                return {status, untouched, Raw(&header, sizeof(header))};
            }
            case Operation::Renew: {
                ImageHeader header = header_;
                int status =
                    Image_RenewHeaderKeys(&header, CVALGOPEN_GUID_AES, CVALGOPEN_GUID_SHA1, CVALGOPEN_GUID_AES);
                return {status, Raw(&header_, sizeof(header_)), Raw(&header, sizeof(header))};
            }
            case Operation::Save: {
                Bytes buffer(block_.size(), 0xEE);
                uint32_t size = static_cast<uint32_t>(buffer.size());
                int status = Image_SaveHeader(&header_, kPassword.data(), static_cast<uint32_t>(kPassword.size()),
                                              buffer.data(), &size);
                Bytes after = buffer;
                after.resize(buffer.size() + sizeof(size));
                std::memcpy(after.data() + buffer.size(), &size, sizeof(size));
                Bytes untouched(block_.size(), 0xEE);
                untouched.resize(after.size());
                std::memcpy(untouched.data() + buffer.size(), &size, sizeof(size));
                return {status, untouched, after};
            }
            case Operation::Load: {
                ImageHeader header;
                std::memset(&header, 0xA5, sizeof(header));
                ImageHeader expected = header;
                expected.ScrambleFlags = 0xFFFFFFFF;  // the one field a failed load sets
                int status = LoadBlock(block_, kPassword, header);
                return {status, Raw(&expected, sizeof(expected)), Raw(&header, sizeof(header))};
            }
        }
        return {};
    }

    // How often a successful run of the operation calls the slot.
    uint32_t CleanCalls(Operation op, FaultSlot slot) {
        arm_(slot, 0);
        EXPECT_EQ(Run(op).status, IMAGE_OK) << Name(op);
        return calls_();
    }

    void ExpectFailure(Operation op, int expected) {
        Outcome outcome = Run(op);
        EXPECT_EQ(outcome.status, expected) << Name(op);
        EXPECT_EQ(outcome.after, outcome.untouched) << Name(op) << ": caller's memory changed";
    }

    static inline ImageHeader header_{};
    static inline Bytes block_;
    FaultArmFn arm_ = nullptr;
    FaultCallsFn calls_ = nullptr;
};

// Creating, re-keying and saving report any failing host call as 1.
TEST_F(HeaderFaultTest, WritersFailWithOneOnEveryFailingCall) {
    const struct {
        Operation op;
        FaultSlot slot;
    } cases[] = {
        {Operation::Create, FaultSlot::GetRandom},    // HeaderIV, MasterKeyIV, MasterKey, ScramblerIV, DiskID
        {Operation::Renew, FaultSlot::GetRandom},     // the same without DiskID
        {Operation::Save, FaultSlot::GetRandom},      // the block's padding
        {Operation::Save, FaultSlot::CreateContext},  // then, for the body and each key field:
        {Operation::Save, FaultSlot::LoadKey},        //   context, key derivation, IV, encryption
        {Operation::Save, FaultSlot::LoadIV},        {Operation::Save, FaultSlot::Encrypt},
    };
    for (const auto& c : cases) {
        const uint32_t calls = CleanCalls(c.op, c.slot);
        ASSERT_GT(calls, 0u) << Name(c.op);
        for (uint32_t failAt = 1; failAt <= calls; ++failAt) {
            SCOPED_TRACE(::testing::Message() << "slot " << static_cast<int>(c.slot) << " call " << failAt);
            arm_(c.slot, failAt);
            ExpectFailure(c.op, IMAGE_CRYPT_FAILED);
        }
    }
}

// The load's last four calls of each step belong to the body and the three
// key fields, in block order; the one before them to the probe's matching pair.
TEST_F(HeaderFaultTest, LoadNamesTheFailingFieldAndStep) {
    const struct {
        FaultSlot slot;
        int step;
    } steps[] = {
        {FaultSlot::CreateContext, IMAGE_FIELD_CONTEXT},
        {FaultSlot::LoadKey, IMAGE_FIELD_DERIVE},  // the derivation's last act: loading the key it made
        {FaultSlot::LoadIV, IMAGE_FIELD_LOAD_IV},
        {FaultSlot::Decrypt, IMAGE_FIELD_DECRYPT},
    };
    const int bases[] = {0, IMAGE_BASE_MASTER_KEY_IV, IMAGE_BASE_MASTER_KEY, IMAGE_BASE_SCRAMBLER_IV};
    for (const auto& s : steps) {
        const uint32_t calls = CleanCalls(Operation::Load, s.slot);
        ASSERT_GE(calls, 5u);
        const uint32_t probe = calls - 4;
        SCOPED_TRACE(::testing::Message() << "step " << s.step);
        arm_(s.slot, probe);
        ExpectFailure(Operation::Load, IMAGE_NO_MATCH);  // a failing trial only skips its pair
        for (uint32_t field = 0; field < 4; ++field) {
            arm_(s.slot, probe + 1 + field);
            ExpectFailure(Operation::Load, bases[field] + s.step);  // 11-14, 267-270, 523-526, 779-782
        }
    }
}

TEST_F(HeaderFaultTest, UnlockableMemoryGivesEight) {
    for (Operation op : {Operation::Create, Operation::Renew, Operation::Save, Operation::Load}) {
        FailNextMemoryLock();
        ExpectFailure(op, IMAGE_NO_LOCKED_MEMORY);
        EXPECT_FALSE(MemoryLockFailurePending()) << Name(op);
    }
}

}  // namespace
}  // namespace cv::volume::testing
