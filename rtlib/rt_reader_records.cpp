#include "rtlib/rt_reader_records.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/base/state_root.h"

namespace rt {

namespace {

namespace fs = std::filesystem;

// A file name for any object name: '/' and '%' percent-encoded.
std::string FileNameFor(const std::string& name) {
    std::string out = "g_";
    for (char c : name) {
        if (c == '/' || c == '%') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// Start time of a process in clock ticks since boot (field 22 of its stat
// line), which tells a live process from a later one with the same pid;
// 0 when it does not run.
uint64_t ProcessStartTime(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return 0;
    const size_t close = line.rfind(')');  // the command may hold blanks
    if (close == std::string::npos) return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i) {
        if (!(fields >> field)) return 0;
    }
    return std::strtoull(field.c_str(), nullptr, 10);
}

struct Record {
    uint64_t startTime = 0;
    int32_t count = 0;
};

bool ReadRecord(const fs::path& path, Record& record) {
    std::ifstream in(path);
    return static_cast<bool>(in >> record.startTime >> record.count);
}

}  // namespace

ReaderRecords::ReaderRecords(const std::string& guardName)
    : folder_(cv::UserRunFolder() / "task_guard_readers" / FileNameFor(guardName)) {}

fs::path ReaderRecords::OwnPath() const { return folder_ / std::to_string(getpid()); }

int32_t ReaderRecords::Own() const {
    Record record;
    return ReadRecord(OwnPath(), record) ? record.count : 0;
}

bool ReaderRecords::Adjust(int32_t delta) {
    const int32_t count = Own() + delta;
    if (count < 0) return false;
    std::error_code ec;
    if (count == 0) {
        fs::remove(OwnPath(), ec);
        return !ec;
    }
    fs::create_directories(folder_, ec);
    // Written aside and renamed, so a reader dying mid-write leaves the old record.
    const fs::path temporary = OwnPath().string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << ProcessStartTime(getpid()) << ' ' << count << '\n';
        if (!out.flush()) return false;
    }
    fs::rename(temporary, OwnPath(), ec);
    return !ec;
}

int64_t ReaderRecords::TakeDead() {
    int64_t dead = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;  // temporaries
        Record record;
        const bool readable = ReadRecord(it->path(), record);
        if (readable && ProcessStartTime(std::strtol(name.c_str(), nullptr, 10)) == record.startTime) continue;
        if (readable) dead += record.count;
        std::error_code removeError;
        fs::remove(it->path(), removeError);
    }
    return dead;
}

void ReaderRecords::Clear() {
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

}  // namespace rt
