#include "platform/kernel/nt_path.h"

#include <gtest/gtest.h>

namespace cv::kernel {
namespace {

TEST(NtPathTest, StripsTheDosDevicePrefixes) {
    struct Case {
        std::u16string_view in;
        bool ok;
        std::string out;
    };
    const Case cases[] = {
        {u"\\??\\/var/log/cvdrv.log", true, "/var/log/cvdrv.log"},
        {u"\\DosDevices\\/tmp/a", true, "/tmp/a"},
        {u"\\dosdevices\\/tmp/a", true, "/tmp/a"},
        {u"\\??\\relative/path", false, ""},
        {u"\\Device\\Mup\\server\\share", false, ""},
        {u"/tmp/no-prefix", false, ""},
        {u"\\??\\", false, ""},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(NtPathToPosix(c.in, out), c.ok);
        // out is compared only on success; nothing is asserted about it after a failure.
        if (c.ok) {
            EXPECT_EQ(out, c.out);
        }
    }
}

}  // namespace
}  // namespace cv::kernel
