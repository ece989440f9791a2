// The credential record comes from a token anyone may have written, and the
// helper's result crosses a process: neither parser may read past what
// arrived, and what they accept must keep their promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cvgina/helper_protocol.h"
#include "cvgina/logon_record.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

void CheckCredentials(const cv::logon::LogonCredentials& credentials) {
    Check(std::strlen(credentials.User()) > 0 && std::strlen(credentials.Password()) > 0);
    Check(std::strlen(credentials.User()) < credentials.user.Size());
    Check(std::strlen(credentials.Domain()) < credentials.domain.Size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Exact-size copies, so any read past the end is caught.
    std::vector<uint8_t> record(data, data + size);
    cv::logon::ScrambleRecord(record.data(), record.size());
    cv::logon::LogonCredentials credentials;
    if (cv::logon::ParseLogonRecord(record.data(), record.size(), credentials)) {
        Check(size % 2 == 0 && size >= cv::logon::kMinRecordBytes);
        CheckCredentials(credentials);
    }
    std::vector<uint8_t> result(data, data + size);
    if (cv::logon::ParseResult(result.data(), result.size(), credentials)) CheckCredentials(credentials);
    return 0;
}
