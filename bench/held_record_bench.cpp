// What the mount service's record of what an image held costs on the disk
// road: random 4 KiB writes into a sparse 1 TiB image file, flushed as the
// mount service flushes a disk (the record, the attribute and the record
// file beside the image, updated after a flush at most once a second, and at
// the dismount), beside the same writes and flushes of a file without it, in
// the same run, sides alternated; and what finding the records costs when a
// disk of such an image is mounted.
//
//   held_record_bench [folder]   (default: the temporary folder; it must
//                                 keep holes and extended attributes)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "cvguard/disk/image_watch.h"
#include "volume/heldrecord/held_record_file.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kImage = uint64_t{1} << 40;
constexpr uint32_t kBlock = 4096;
constexpr int kWrites = 4096;
constexpr int kRounds = 5;

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Random block offsets within the first `span` bytes of the image.
std::vector<uint64_t> Offsets(uint32_t seed, uint64_t span) {
    std::mt19937_64 random(seed);
    std::vector<uint64_t> offsets(kWrites);
    for (uint64_t& offset : offsets) offset = random() % (span / kBlock) * kBlock;
    return offsets;
}

// A fresh sparse file of the image's size; its watch when `watched`.
struct Side {
    cv::UniqueFd fd;
    ImageWatch watch;
};

bool Open(const fs::path& path, bool watched, Side& side) {
    fs::remove(path);
    fs::remove(path.string() + cv::volume::kHeldRecordFileSuffix);
    side.fd.Reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!side.fd.valid() || ::ftruncate(side.fd.get(), off_t(kImage)) != 0) return false;
    if (!watched) return true;
    cv::UniqueFd record;
    if (cv::volume::OpenHeldRecordFile(side.fd.get(), true, true, record) != 0) return false;
    side.watch.Start(side.fd.get(), std::move(record), kImage, true);
    return side.watch.WriteRecordsNow(side.fd.get());
}

// Writes per second: every write of 4 KiB, a flush after each `perFlush`.
double Run(Side& side, bool watched, const std::vector<uint64_t>& offsets, int perFlush) {
    std::vector<uint8_t> block(kBlock, 0xA5);
    const double start = Now();
    for (int i = 0; i < kWrites; ++i) {
        if (::pwrite(side.fd.get(), block.data(), kBlock, off_t(offsets[size_t(i)])) != ssize_t(kBlock)) return 0;
        if (watched) side.watch.Written(offsets[size_t(i)], offsets[size_t(i)] + kBlock);
        if ((i + 1) % perFlush != 0) continue;
        const auto record = watched ? side.watch.RecordBeforeSync() : std::nullopt;
        if (::fdatasync(side.fd.get()) != 0) return 0;
        if (record) side.watch.RecordAfterSync(side.fd.get(), *record);
    }
    // The dismount: the last flush, and the record whatever its age.
    const auto record = watched ? side.watch.RecordBeforeSync(true) : std::nullopt;
    if (::fdatasync(side.fd.get()) != 0) return 0;
    if (record) side.watch.RecordAfterSync(side.fd.get(), *record);
    return kWrites / (Now() - start);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

uint64_t Allocated(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? uint64_t(info.st_blocks) * 512 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const fs::path plain = folder / "held-bench-plain.img", image = folder / "held-bench-watched.img";
    std::printf("random 4 KiB writes into a sparse 1 TiB file in %s, %d per figure, medians of %d rounds\n\n",
                folder.c_str(), kWrites, kRounds);
    std::printf("| writes/s                        | plain file | with the record | record/plain |\n");
    std::printf("|---------------------------------|-----------:|----------------:|--------------|\n");
    struct Row {
        const char* where;
        uint64_t span;
        int perFlush;
    };
    for (const Row& r : {Row{"in 256 MiB", uint64_t{256} << 20, 1}, Row{"in 256 MiB", uint64_t{256} << 20, 256},
                         Row{"over 1 TiB", kImage, 1}, Row{"over 1 TiB", kImage, 256}}) {
        const int perFlush = r.perFlush;
        std::vector<double> plainRates, watchedRates;
        for (int round = 0; round < kRounds; ++round) {
            const std::vector<uint64_t> offsets = Offsets(uint32_t(round), r.span);
            for (int turn = 0; turn < 2; ++turn) {
                const bool watched = (turn + round) % 2 == 1;  // the side that goes first changes every round
                Side side;
                if (!Open(watched ? image : plain, watched, side)) {
                    std::fprintf(stderr, "cannot make a sparse file with its record in %s\n", folder.c_str());
                    return 1;
                }
                (watched ? watchedRates : plainRates).push_back(Run(side, watched, offsets, perFlush));
            }
        }
        const double p = Median(plainRates), w = Median(watchedRates);
        char row[48];
        std::snprintf(row, sizeof(row), "%s, a flush per %d", r.where, perFlush);
        std::printf("| %-31s | %10.0f | %15.0f | %12.2f |\n", row, p, w, w / p);
    }
    std::printf("\nthe record file after %d writes: %llu bytes on the disk\n", kWrites,
                static_cast<unsigned long long>(Allocated(image.string() + cv::volume::kHeldRecordFileSuffix)));

    // A mount: the watch reads both records and looks for what the file lost.
    std::vector<double> starts;
    for (int round = 0; round < kRounds; ++round) {
        cv::UniqueFd fd(::open(image.c_str(), O_RDWR | O_CLOEXEC));
        cv::UniqueFd record;
        cv::volume::OpenHeldRecordFile(fd.get(), true, false, record);
        ImageWatch watch;
        const double start = Now();
        watch.Start(fd.get(), std::move(record), kImage, true);
        starts.push_back(Now() - start);
    }
    std::printf("a mount's look at the records of that image: %.1f ms (median)\n", Median(starts) * 1e3);
    fs::remove(plain);
    fs::remove(image);
    fs::remove(image.string() + cv::volume::kHeldRecordFileSuffix);
    return 0;
}
