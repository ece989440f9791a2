// The state file's bytes: what is taken and what is refused, and the key
// digest that ties a chunk journal to its run; whose entry at the state
// file's name counts, and what the owner's re-encryption makes of the ones
// that do not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "platform/files/share_file.h"
#include "tests/support/as_user.h"
#include "tests/support/recrypt_fixture.h"
#include "volume/recrypt/recrypt_progress.h"
#include "volume/recrypt/recrypt_state.h"

namespace cv::volume::testing {
namespace {

namespace fs = std::filesystem;

TEST(RecryptStateTest, TheCountComesFirstLittleEndianThenTheBlock) {
    const Bytes block(1024, 0xA5);
    const Bytes bytes = EncodeRecryptState(0x01020304, block);
    ASSERT_EQ(bytes.size(), 1028u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{4, 3, 2, 1}));
    EXPECT_EQ(Bytes(bytes.begin() + 4, bytes.end()), block);
    const auto state = ParseRecryptState(bytes, 1024, 0x01020304);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->count, 0x01020304u);
    EXPECT_EQ(state->block, block);
}

TEST(RecryptStateTest, DamagedFilesAreRefused) {
    const Bytes block(1024, 0x3C);
    struct Case {
        const char* name;
        Bytes bytes;
        size_t headerLength;
        uint64_t total;
        bool taken;
    } const cases[] = {
        {"whole, count 0", EncodeRecryptState(0, block), 1024, 2048, true},
        {"count equal to the total", EncodeRecryptState(2048, block), 1024, 2048, true},
        {"count past the total", EncodeRecryptState(2049, block), 1024, 2048, false},
        {"empty", {}, 1024, 2048, false},
        {"only the count", Bytes(4, 0), 1024, 2048, false},
        {"a block short", Bytes(1027, 0), 1024, 2048, false},
        {"a block of another header length", EncodeRecryptState(0, Bytes(1536, 1)), 1024, 2048, false},
        {"a byte too many", Bytes(1029, 0), 1024, 2048, false},
        {"an image of no sectors, count 1", EncodeRecryptState(1, block), 1024, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseRecryptState(c.bytes, c.headerLength, c.total).has_value(), c.taken) << c.name;
    }
}

TEST(RecryptStateTest, TheKeyDigestIsTheBlocksSha256Prefix) {
    const Bytes a(1024, 1), b(1024, 2);
    uint8_t full[SHA256_DIGEST_LENGTH];
    SHA256(a.data(), a.size(), full);
    const ChunkKeyDigest digest = RecryptKeyDigest(a);
    EXPECT_TRUE(std::equal(digest.begin(), digest.end(), full));
    EXPECT_NE(RecryptKeyDigest(a), RecryptKeyDigest(b));
}

TEST(RecryptStateTest, TheStateFileIsNamedAfterTheImage) {
    EXPECT_EQ(RecryptStatePath("/home/u/disk.img"), "/home/u/disk.img.recrypting");
    EXPECT_EQ(RecryptTemporaryName("disk.img", "0123456789abcdef"), "disk.img.recrypting.0123456789abcdef.new");
    const struct {
        const char* entry;
        bool temporary;
    } rows[] = {
        {"disk.img.recrypting.0123456789abcdef.new", true},
        {"disk.img.recrypting.new", false},  // the name every run once wrote under
        {"disk.img.recrypting.0123456789ABCDEF.new", false},
        {"disk.img.recrypting.0123456789abcde.new", false},
        {"disk.img.recrypting.0123456789abcdef0.new", false},
        {"disk.img.recrypting.0123456789abcdef", false},
        {"other.img.recrypting.0123456789abcdef.new", false},
        {"disk.img.recrypting", false},
    };
    for (const auto& row : rows) EXPECT_EQ(IsRecryptTemporaryName("disk.img", row.entry), row.temporary) << row.entry;
}

constexpr uid_t kOwnerUid = 4242;
constexpr uid_t kOtherUid = 4343;

// Who puts the entry beside the image.
enum class Planter { kOwner, kRoot, kOther };

// Runs `body` as `uid`: in this process when that is the test's own user,
// else in a child that becomes it (root only).
int As(uid_t uid, const std::function<int()>& body) {
    return uid == ::geteuid() ? body() : cvdrv::testing::AsUser(uid, body);
}

// A file of exactly these bytes, anyone's to write (mode 0666).
bool MakeFile(const fs::path& path, const Bytes& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const bool written = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) && ::fchmod(fd, 0666) == 0;
    ::close(fd);
    return written;
}

// What lies at a path: its type, owner and bytes (a link's target), to show
// that nothing touched it.
std::string EntryAt(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return "nothing";
    std::string text = std::to_string(info.st_mode) + " of uid " + std::to_string(info.st_uid) + ": ";
    if (S_ISREG(info.st_mode)) {
        const Bytes bytes = ReadWhole(path);
        text.append(bytes.begin(), bytes.end());
    }
    if (S_ISLNK(info.st_mode)) text += fs::read_symlink(path).string();
    return text;
}

// Whose entry at "<image>.recrypting" says a re-encryption is under way:
// only a regular file of root's or the image owner's, never followed through
// a link. In a folder everyone may write (sticky, as /tmp) another user puts
// anything beside the owner's image: it keeps the image from nothing (the
// probes the mount service, the programs, the key change and the restore
// ask), offers no run to continue, and the owner's re-encryption begins over
// what the owner may replace, or is refused with image and entry as they
// were; a "<image>.recrypting.new" of theirs never stops it.
TEST(RecryptStateTest, OnlyARegularFileOfRootOrOfTheImagesOwnerCounts) {
    const bool root = ::geteuid() == 0;
    const uid_t owner = root ? kOwnerUid : ::geteuid();
    const auto uidOf = [&](Planter planter) {
        return planter == Planter::kOwner ? owner : planter == Planter::kRoot ? 0 : kOtherUid;
    };
    using Plant = std::function<bool(const RecryptFolder&)>;
    const Plant pause = [](const RecryptFolder& f) { return RunAndPause(f, 1) == RecryptError::kStopped; };
    const Plant noise = [](const RecryptFolder& f) {
        return MakeFile(f.state(), RandomBytes(4 + f.headerLength(), 8));
    };
    const Plant empty = [](const RecryptFolder& f) { return MakeFile(f.state(), {}); };
    const Plant linkToImage = [](const RecryptFolder& f) {
        return ::symlink(f.image().c_str(), f.state().c_str()) == 0;
    };
    const Plant directory = [](const RecryptFolder& f) { return ::mkdir(f.state().c_str(), 0777) == 0; };
    const Plant fifo = [](const RecryptFolder& f) { return ::mkfifo(f.state().c_str(), 0666) == 0; };
    const Plant temporary = [](const RecryptFolder& f) {
        return MakeFile(f.state().string() + ".new", RandomBytes(4 + f.headerLength(), 8));
    };
    const Plant linkElsewhere = [](const RecryptFolder& f) {
        return MakeFile(f.folder() / "elsewhere", RandomBytes(4 + f.headerLength(), 8)) &&
               ::symlink((f.folder() / "elsewhere").c_str(), f.state().c_str()) == 0;
    };
    struct Row {
        const char* name;
        Planter planter;
        Plant plant;  // as the planter
        bool counts;
        RecryptError run;               // the owner's re-encryption, from the image's open to its end
        std::vector<std::string> kept;  // the names beside the image it leaves as they are
    };
    const std::string state = "disk.img.recrypting";
    using E = RecryptError;
    const Row rows[] = {
        {"the owner's state file", Planter::kOwner, pause, true, E::kNone, {}},
        // The owner may not write it: root's run is root's to continue.
        {"root's state file", Planter::kRoot, pause, true, E::kBadStateFile, {state}},
        // In a sticky folder the owner may not replace another user's entry:
        // the state file cannot be made.
        {"another user's state file", Planter::kOther, noise, false, E::kWriteFailed, {state}},
        {"another user's empty file", Planter::kOther, empty, false, E::kWriteFailed, {state}},
        {"another user's link to the image", Planter::kOther, linkToImage, false, E::kWriteFailed, {state}},
        {"another user's folder", Planter::kOther, directory, false, E::kWriteFailed, {state}},
        {"another user's FIFO", Planter::kOther, fifo, false, E::kWriteFailed, {state}},
        {"another user's \"<image>.recrypting.new\"", Planter::kOther, temporary, false, E::kNone, {state + ".new"}},
        // The owner's own entries that are no state file are replaced, a
        // link never followed; a folder cannot be.
        {"the owner's link to a file of theirs", Planter::kOwner, linkElsewhere, false, E::kNone, {"elsewhere"}},
        {"the owner's FIFO", Planter::kOwner, fifo, false, E::kNone, {}},
        {"the owner's folder", Planter::kOwner, directory, false, E::kWriteFailed, {state}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (!root && row.planter != Planter::kOwner) {
            std::cout << "[ SKIPPED row ] " << row.name << ": needs root to act as other users\n";
            continue;
        }
        RecryptFolder folder;
        ASSERT_EQ(::chmod(folder.folder().c_str(), 01777), 0);
        ASSERT_EQ(::chown(folder.image().c_str(), owner, owner), 0);
        ASSERT_EQ(As(uidOf(row.planter), [&] { return row.plant(folder) ? 0 : 1; }), 0);

        EXPECT_EQ(IsRecryptionUnderWay(folder.image().string()), row.counts);
        files::File image;
        ASSERT_EQ(files::File::Open(folder.image(), files::kRead, files::kShareRead, files::Disposition::kOpenExisting,
                                    image),
                  0u);
        EXPECT_EQ(IsRecryptionUnderWay(image.fd()), row.counts);
        image.Close();
        EXPECT_EQ(ReadRecryptStatus(folder.image().string()).continuing, row.counts);

        const Bytes imageBefore = ReadWhole(folder.image());
        std::vector<std::string> keptBefore;
        for (const std::string& name : row.kept) keptBefore.push_back(EntryAt(folder.folder() / name));
        EXPECT_EQ(As(owner, [&] { return int(Recrypt(folder)); }), int(row.run));
        if (row.run == RecryptError::kNone) {
            folder.ExpectDone();
        } else {
            EXPECT_EQ(ReadWhole(folder.image()), imageBefore);
        }
        for (size_t i = 0; i < row.kept.size(); ++i) {
            EXPECT_EQ(EntryAt(folder.folder() / row.kept[i]), keptBefore[i]) << row.kept[i];
        }
    }
}

}  // namespace
}  // namespace cv::volume::testing
