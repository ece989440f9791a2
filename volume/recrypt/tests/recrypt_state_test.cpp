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
#include "volume/headerfile/header_journal.h"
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

// Whether a row planted as `planter` can run here (another user's needs
// root); says so when not.
bool CanPlantAs(Planter planter, const char* row) {
    if (::geteuid() == 0 || planter == Planter::kOwner) return true;
    std::cout << "[ SKIPPED row ] " << row << ": needs root to act as other users\n";
    return false;
}

// The owner's whole re-encryption over what was planted beside the image:
// it ends with `run`, the image re-encrypted (other entries at the journal's
// name may stay where `plantedJournal`) or as it was, and the entries named
// `kept` untouched.
void ExpectOwnersRun(const RecryptFolder& folder, uid_t owner, RecryptError run, const std::vector<std::string>& kept,
                     bool plantedJournal = false) {
    const Bytes imageBefore = ReadWhole(folder.image());
    std::vector<std::string> keptBefore;
    for (const std::string& name : kept) keptBefore.push_back(EntryAt(folder.folder() / name));
    EXPECT_EQ(As(owner, [&] { return int(Recrypt(folder)); }), int(run));
    if (run == RecryptError::kNone) {
        folder.ExpectDone(kNewAlgorithms, plantedJournal);
    } else {
        EXPECT_EQ(ReadWhole(folder.image()), imageBefore);
    }
    for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(EntryAt(folder.folder() / kept[i]), keptBefore[i]) << kept[i];
}

// Whose entry at "<image>.recrypting" says a re-encryption is under way:
// only a regular file of root's or the image owner's, never followed through
// a link. In a folder everyone may write (sticky, as /tmp) another user puts
// anything beside the owner's image: it keeps the image from nothing (the
// probes the mount service, the programs, the key change and the restore
// ask), offers no run to continue, and the owner's re-encryption begins over
// what the owner may replace, or is refused, saying that another user's file
// stands there, with image and entry as they were; a
// "<image>.recrypting.new" of theirs never stops it.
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
        {"another user's state file", Planter::kOther, noise, false, E::kNameTaken, {state}},
        {"another user's empty file", Planter::kOther, empty, false, E::kNameTaken, {state}},
        {"another user's link to the image", Planter::kOther, linkToImage, false, E::kNameTaken, {state}},
        {"another user's folder", Planter::kOther, directory, false, E::kNameTaken, {state}},
        {"another user's FIFO", Planter::kOther, fifo, false, E::kNameTaken, {state}},
        {"another user's \"<image>.recrypting.new\"", Planter::kOther, temporary, false, E::kNone, {state + ".new"}},
        // The owner's own entries that are no state file are replaced, a
        // link never followed; a folder cannot be.
        {"the owner's link to a file of theirs", Planter::kOwner, linkElsewhere, false, E::kNone, {"elsewhere"}},
        {"the owner's FIFO", Planter::kOwner, fifo, false, E::kNone, {}},
        {"the owner's folder", Planter::kOwner, directory, false, E::kNameTaken, {state}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (!CanPlantAs(row.planter, row.name)) continue;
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
        ExpectOwnersRun(folder, owner, row.run, row.kept);
    }
}

// How far the owner's re-encryption went before another user's plant.
enum class Stage {
    kNone,
    kBegun,        // the state file at count 0, as a run paused before its first batch leaves it
    kEverySector,  // every sector done, the journal gone, the header not yet written (a cut end)
};

// Opens the image and takes its re-encryption to the stage.
int Reach(const RecryptFolder& folder, Stage stage) {
    if (stage == Stage::kNone) return 0;
    ImageRecryption job;
    if (const RecryptError error = job.Open(folder.image().string(), folder.key()); error != RecryptError::kNone) {
        return int(error);
    }
    if (const RecryptError error = job.Prepare(ToRecrypt(kNewAlgorithms)); error != RecryptError::kNone) {
        return int(error);
    }
    if (stage == Stage::kBegun) return 0;
    const std::atomic<bool> stop{false};
    if (const RecryptError error = job.Run(stop); error != RecryptError::kNone) return int(error);
    return job.count() == job.total() && ::unlink(folder.journal().c_str()) == 0 ? 0 : -1;
}

// A chunk journal of the run begun beside the image (its state file's key
// digest, the batch at count 0) whose source hashes match no sector: a
// recovery that took it would count the batch's sectors re-encrypted and
// leave every one under the old key.
Bytes CraftedJournal(const RecryptFolder& folder) {
    const Bytes state = ReadWhole(folder.state());
    if (state.size() <= kRecryptCountSize) return {};
    const ChunkBatch batch{kRecryptOperation,
                           ChunkDirection::kUp,
                           kRecryptSectorSize,
                           64,
                           0,
                           RecryptKeyDigest(std::span(state).subspan(kRecryptCountSize))};
    std::vector<SectorHash> hashes(batch.count);
    const Bytes noise = RandomBytes(hashes.size() * kSectorHashSize, 9);
    for (size_t i = 0; i < hashes.size(); ++i) {
        std::copy_n(noise.begin() + std::ptrdiff_t(i * kSectorHashSize), kSectorHashSize, hashes[i].begin());
    }
    return EncodeChunkRecord(batch, hashes);
}

// Whose entry at "<image>.recrypting.jnl" is the run's chunk journal: only a
// regular file of root's or the image owner's, never followed through a
// link, never waited on as a FIFO. Another user who may write the folder
// plants one: the recovery never applies it, and where the owner may not
// remove it (a sticky folder, as /tmp) the re-encryption is refused, saying
// so, before the state file that keeps the image from being mounted is made,
// or before a begun run writes a sector; planted once every sector is done,
// it stays and the run ends. The owner's own leftovers there go. A header
// journal another user plants never stops the run either.
TEST(RecryptStateTest, OnlyARegularFileOfRootOrOfTheImagesOwnerIsTheChunkJournal) {
    const bool root = ::geteuid() == 0;
    const uid_t owner = root ? kOwnerUid : ::geteuid();
    using Plant = std::function<bool(const RecryptFolder&, const Bytes& crafted)>;
    const Plant crafted = [](const RecryptFolder& f, const Bytes& journal) {
        return !journal.empty() && MakeFile(f.journal(), journal);
    };
    const Plant noise = [](const RecryptFolder& f, const Bytes&) { return MakeFile(f.journal(), RandomBytes(300, 8)); };
    const Plant linkToImage = [](const RecryptFolder& f, const Bytes&) {
        return ::symlink(f.image().c_str(), f.journal().c_str()) == 0;
    };
    const Plant fifo = [](const RecryptFolder& f, const Bytes&) { return ::mkfifo(f.journal().c_str(), 0666) == 0; };
    const Plant directory = [](const RecryptFolder& f, const Bytes&) {
        return ::mkdir(f.journal().c_str(), 0777) == 0;
    };
    const Plant linkElsewhere = [](const RecryptFolder& f, const Bytes&) {
        return MakeFile(f.folder() / "elsewhere", RandomBytes(300, 8)) &&
               ::symlink((f.folder() / "elsewhere").c_str(), f.journal().c_str()) == 0;
    };
    const std::string headerJournal =
        "disk.img" + std::string(kJournalInfix) + std::to_string(kOtherUid) + ".0123456789abcdef";
    const Plant otherHeaderJournal = [&](const RecryptFolder& f, const Bytes&) {
        return MakeFile(f.folder() / headerJournal, RandomBytes(1024, 8));
    };
    struct Row {
        const char* name;
        Stage stage;  // the owner's run before the plant
        mode_t folderMode;
        Planter planter;
        Plant plant;                    // as the planter
        RecryptError run;               // the owner's re-encryption, from the image's open to its end
        std::vector<std::string> kept;  // the names beside the image it leaves as they are
    };
    const std::string jnl = "disk.img.recrypting.jnl";
    constexpr mode_t kSticky = 01777, kOpen = 0777;
    using E = RecryptError;
    const Stage none = Stage::kNone, begun = Stage::kBegun, allDone = Stage::kEverySector;
    const auto other = Planter::kOther, self = Planter::kOwner;
    const Row rows[] = {
        {"another user's journal crafted for the run", begun, kSticky, other, crafted, E::kNameTaken, {jnl}},
        // The owner may remove it there: it goes, unread.
        {"another user's crafted journal the owner may remove", begun, kOpen, other, crafted, E::kNone, {}},
        {"another user's file", none, kSticky, other, noise, E::kNameTaken, {jnl}},
        {"another user's link to the image", none, kSticky, other, linkToImage, E::kNameTaken, {jnl}},
        {"another user's FIFO", none, kSticky, other, fifo, E::kNameTaken, {jnl}},
        {"another user's folder", none, kSticky, other, directory, E::kNameTaken, {jnl}},
        {"another user's FIFO after the run began", begun, kSticky, other, fifo, E::kNameTaken, {jnl}},
        {"another user's file once every sector is done", allDone, kSticky, other, noise, E::kNone, {jnl}},
        {"the owner's link to a file of theirs", none, kSticky, self, linkElsewhere, E::kNone, {"elsewhere"}},
        {"the owner's FIFO", begun, kSticky, self, fifo, E::kNone, {}},
        {"another user's header journal", none, kSticky, other, otherHeaderJournal, E::kNone, {headerJournal}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (!CanPlantAs(row.planter, row.name)) continue;
        RecryptFolder folder;
        ASSERT_EQ(::chmod(folder.folder().c_str(), row.folderMode), 0);
        ASSERT_EQ(::chown(folder.image().c_str(), owner, owner), 0);
        ASSERT_EQ(As(owner, [&] { return Reach(folder, row.stage); }), 0);
        const bool begun = row.stage != Stage::kNone;
        const Bytes journal = begun ? CraftedJournal(folder) : Bytes{};
        ASSERT_EQ(
            As(row.planter == Planter::kOwner ? owner : kOtherUid, [&] { return row.plant(folder, journal) ? 0 : 1; }),
            0);
        EXPECT_EQ(IsRecryptionUnderWay(folder.image().string()), begun);
        ExpectOwnersRun(folder, owner, row.run, row.kept,
                        std::find(row.kept.begin(), row.kept.end(), jnl) != row.kept.end());
        // Refused before it began, the image may still be mounted.
        EXPECT_EQ(IsRecryptionUnderWay(folder.image().string()), begun && row.run != RecryptError::kNone);
    }
}

}  // namespace
}  // namespace cv::volume::testing
