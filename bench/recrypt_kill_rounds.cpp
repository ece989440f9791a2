// An image's re-encryption killed over and over: each round runs the engine
// in a child as the progress dialog does (open, prepare, run, complete),
// kills it with SIGKILL at a random moment, and the user continues: the
// recovery of the cut batch is timed from the open (key derivation
// included) to its end. Whenever a run gets through, the image must open
// under the new algorithms only, with the plaintext of its data area
// unchanged; then a fresh image takes its place.
// The bounded test (RecryptCutTest.RoundsOfKillsEachFollowedByTheUserContinuing)
// runs a few such rounds at every file call; this runs many at random times.
//   recrypt_kill_rounds [rounds] [folder]   (default 200 rounds in /var/tmp)
#include <openssl/evp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/recrypt_image.h"
#include "bench/volume_bench_host.h"
#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "volume/image_crypt.h"
#include "volume/recrypt/image_recryption.h"
#include "volume/recrypt/recrypt_steps.h"

namespace {

using cv::volume::ImageRecryption;
using cv::volume::RecryptError;
using Digest = std::vector<uint8_t>;

constexpr uint64_t kVolumeBytes = 64ull << 20;
// Batches of 1 MiB: many batches, so kills land at every step.
constexpr uint32_t kBatchSectors = 2048;
constexpr int kLongestKillDelayMs = 1500;
const std::vector<uint8_t> kKey{'k', 0, 'i', 0, 'l', 0, 'l', 0};
const cv::bench::ImageAlgorithms kOld{CVALGOPEN_GUID_AES, CVALGOPEN_GUID_SHA256, CVALGOPEN_GUID_AES};
const cv::volume::RecryptAlgorithms kNew{CVALGOPEN_GUID_CAMELLIA, CVALGOPEN_GUID_CAMELLIA, CVALGOPEN_GUID_SHA1};

struct Counts {
    int rounds = 0;
    int killed = 0;      // killed before the end
    int completed = 0;   // runs that got through: images checked
    int failedRuns = 0;  // a run (child or continuation) reported an error
    int badImages = 0;   // a completed image not under the new algorithms, or with other plaintext
    double longestRecoveryMs = 0;
};

// The SHA-256 of the data area's plaintext under the header the key opens.
std::optional<Digest> PlainDigest(const std::filesystem::path& image) {
    cv::files::File file;
    std::vector<uint8_t> start(cv::volume::kRecryptHeaderReadSize);
    if (cv::files::File::Open(image, cv::files::kRead, cv::files::kShareRead, cv::files::Disposition::kOpenExisting,
                              file) != 0 ||
        file.ReadAt(0, start.data(), start.size(), nullptr) != 0) {
        return std::nullopt;
    }
    ImageHeader header{};
    ImageCryptContext context{};
    if (Image_LoadHeader(start.data(), uint32_t(start.size()), kKey.data(), uint32_t(kKey.size()), &header) !=
            IMAGE_OK ||
        Image_CreateCryptContext(&header, &context) != 0) {
        return std::nullopt;
    }
    EVP_MD_CTX* sha = EVP_MD_CTX_new();
    bool ok = sha != nullptr && EVP_DigestInit_ex(sha, EVP_sha256(), nullptr) == 1;
    std::vector<uint8_t> piece(1u << 20);
    for (uint64_t at = 0; ok && at < kVolumeBytes; at += piece.size()) {
        ok = file.ReadAt(header.HeaderLength + at, piece.data(), piece.size(), nullptr) == 0 &&
             Image_DecryptSectors(&context, piece.data(), uint32_t(piece.size() / 512), uint32_t(at / 512)) == 0 &&
             EVP_DigestUpdate(sha, piece.data(), piece.size()) == 1;
    }
    Digest digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    ok = ok && EVP_DigestFinal_ex(sha, digest.data(), &length) == 1;
    EVP_MD_CTX_free(sha);
    Image_DestroyCryptContext(&context);
    if (!ok) return std::nullopt;
    digest.resize(length);
    return digest;
}

// Whether the image opens under the new algorithms.
bool UnderNewAlgorithms(const std::filesystem::path& image) {
    cv::files::File file;
    std::vector<uint8_t> start(cv::volume::kRecryptHeaderReadSize);
    ImageHeader header{};
    return cv::files::File::Open(image, cv::files::kRead, cv::files::kShareRead, cv::files::Disposition::kOpenExisting,
                                 file) == 0 &&
           file.ReadAt(0, start.data(), start.size(), nullptr) == 0 &&
           Image_LoadHeader(start.data(), uint32_t(start.size()), kKey.data(), uint32_t(kKey.size()), &header) ==
               IMAGE_OK &&
           header.DataAlgo == kNew.dataAlgo && header.KeyAlgo == kNew.keyAlgo && header.HashAlgo == kNew.hashAlgo;
}

// The run the progress dialog makes, from wherever the files stand.
RecryptError RunAsTheDialogDoes(const std::filesystem::path& image, const std::atomic<bool>& stop) {
    ImageRecryption job;
    job.set_batch_sectors(kBatchSectors);
    RecryptError error = job.Open(image.string(), kKey);
    if (error == RecryptError::kNone) error = job.Prepare(kNew);
    if (error == RecryptError::kNone) error = job.Run(stop);
    if (error == RecryptError::kNone) error = job.Complete();
    return error;
}

// Set at the recovery's end: the continuation times it, then goes on.
std::chrono::steady_clock::time_point gRecovered;
void NoteRecovery(cv::volume::RecryptStep step) {
    if (step == cv::volume::RecryptStep::kRecovered) gRecovered = std::chrono::steady_clock::now();
}

// One round: a child killed at a random moment, then the user continuing
// in this process up to the recovery's end (the next round goes on from
// there). False when the run got through before the kill.
bool Round(const std::filesystem::path& image, std::mt19937& random, Counts& counts) {
    ++counts.rounds;
    const pid_t child = ::fork();
    if (child == 0) {
        const std::atomic<bool> stop{false};
        ::_exit(RunAsTheDialogDoes(image, stop) == RecryptError::kNone ? 0 : 1);
    }
    if (child < 0) {
        ++counts.failedRuns;
        return false;
    }
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(0, kLongestKillDelayMs)(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) != 0) ++counts.failedRuns;
        return false;
    }
    ++counts.killed;
    // The user continues: timed from the open to the recovery's end, where
    // the stop flag, set by then, ends the run.
    std::atomic<bool> stop{false};
    gRecovered = {};
    cv::volume::RecryptSeam::Set(&NoteRecovery);
    const auto start = std::chrono::steady_clock::now();
    ImageRecryption job;
    job.set_batch_sectors(kBatchSectors);
    RecryptError error = job.Open(image.string(), kKey);
    if (error == RecryptError::kNone) error = job.Prepare(kNew);
    stop = true;
    if (error == RecryptError::kNone) error = job.Run(stop);
    cv::volume::RecryptSeam::Set(nullptr);
    if (error != RecryptError::kNone && error != RecryptError::kStopped) {
        ++counts.failedRuns;
        return true;
    }
    if (gRecovered != std::chrono::steady_clock::time_point{}) {
        counts.longestRecoveryMs =
            std::max(counts.longestRecoveryMs, std::chrono::duration<double, std::milli>(gRecovered - start).count());
    }
    return true;
}

bool FreshImage(const std::filesystem::path& image, std::mt19937& random, Digest& plain) {
    uint64_t imageBytes = 0;
    const auto noise = [&](std::span<uint8_t> piece) {
        for (uint8_t& byte : piece) byte = uint8_t(random());
    };
    std::filesystem::remove(image.string() + ".recrypting");
    std::filesystem::remove(image.string() + ".recrypting.jnl");
    if (!cv::bench::MakeRecryptImage(image, kVolumeBytes, kKey, kOld, noise, imageBytes)) return false;
    const std::optional<Digest> digest = PlainDigest(image);
    if (!digest) return false;
    plain = *digest;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const std::filesystem::path folder = argc > 2 ? argv[2] : "/var/tmp";
    if (!cv::bench::IsFolderOnDisk(folder, "recrypt_kill_rounds")) return 1;
    if (!cv::bench::InitCipherHost()) return 1;
    Crypt_SetDefaultPlugin(CVALGOPEN_PLUGIN_GUID);
    const std::filesystem::path image = folder / ("cryvane-recrypt-kill-" + std::to_string(::getpid()) + ".img");
    std::mt19937 random(std::random_device{}());
    Counts counts;
    Digest plain;
    bool ready = FreshImage(image, random, plain);
    for (int round = 0; ready && round < rounds; ++round) {
        if (Round(image, random, counts)) continue;
        // Through before the kill: the image is checked and replaced.
        ++counts.completed;
        const std::optional<Digest> now = PlainDigest(image);
        if (!UnderNewAlgorithms(image) || !now || *now != plain ||
            std::filesystem::exists(image.string() + ".recrypting")) {
            ++counts.badImages;
        }
        ready = FreshImage(image, random, plain);
    }
    // The last image continued to its end and checked too.
    if (ready) {
        const std::atomic<bool> stop{false};
        if (RunAsTheDialogDoes(image, stop) != RecryptError::kNone) ++counts.failedRuns;
        const std::optional<Digest> now = PlainDigest(image);
        ++counts.completed;
        if (!UnderNewAlgorithms(image) || !now || *now != plain) ++counts.badImages;
    }
    std::filesystem::remove(image);
    std::filesystem::remove(image.string() + ".recrypting");
    std::filesystem::remove(image.string() + ".recrypting.jnl");
    Crypt_End();
    if (!ready) {
        std::fprintf(stderr, "recrypt_kill_rounds: cannot make the image %s\n", image.c_str());
        return 1;
    }
    std::printf("SIGKILL at a random moment (up to %d ms) in a 64 MiB image's re-encryption, batches of 1 MiB, in %s\n",
                kLongestKillDelayMs, folder.c_str());
    std::printf(
        "rounds %d  killed %d  images completed and checked %d  failed runs %d  bad images %d  "
        "longest recovery %.1f ms\n",
        counts.rounds, counts.killed, counts.completed, counts.failedRuns, counts.badImages, counts.longestRecoveryMs);
    return counts.failedRuns + counts.badImages == 0 ? 0 : 1;
}
