#include "platform/diskexport/read_ahead.h"

#include <gtest/gtest.h>

#include <numeric>

namespace cv::diskexport_detail {
namespace {

using Outcome = ReadAhead::Outcome;
constexpr uint64_t kCell = ReadAhead::kCell;
constexpr uint64_t kDisk = 64 * kCell;

// Requests are only handed back, never followed: any distinct pointer will do.
fuse_req_t Req(uintptr_t n) { return reinterpret_cast<fuse_req_t>(n * 16); }

// The disk's content: byte i is i * 7 + 3 (mod 256).
DataBuffer Content(uint64_t offset, uint64_t length) {
    DataBuffer bytes(length);
    for (uint64_t i = 0; i < length; ++i) bytes[i] = std::byte((offset + i) * 7 + 3);
    return bytes;
}

DataBuffer Bytes(const ReadAhead::ReadData& data) { return DataBuffer(data.bytes.begin(), data.bytes.end()); }

std::vector<uint64_t> Offsets(const std::vector<ReadAhead::Range>& ranges) {
    std::vector<uint64_t> offsets;
    for (const auto& range : ranges) offsets.push_back(range.offset);
    return offsets;
}

// Delivers every planned cell with the disk's content; the replies it caused.
std::vector<ReadAhead::Reply> Deliver(ReadAhead& ahead, const std::vector<ReadAhead::Range>& ranges) {
    std::vector<ReadAhead::Reply> replies;
    for (const auto& range : ranges) {
        auto data = Content(range.offset, range.length);
        for (auto& reply : ahead.Fetched(range.offset, DiskIoStatus::Success, data))
            replies.push_back(std::move(reply));
    }
    return replies;
}

// Two reads in a row start a stream: the second plans cells up to the window.
std::vector<ReadAhead::Range> StartStream(ReadAhead& ahead, uint64_t offset) {
    EXPECT_EQ(ahead.Read(Req(1), offset, kCell).outcome, Outcome::Miss);
    return ahead.Read(Req(2), offset + kCell, kCell).fetch;
}

TEST(ReadAheadTest, AReadFollowingAnotherFetchesTheCellsUpToTheWindow) {
    ReadAhead ahead(kDisk);
    const auto first = ahead.Read(Req(1), 0, kCell);
    EXPECT_EQ(first.outcome, Outcome::Miss);
    EXPECT_TRUE(first.fetch.empty()) << "one read is no stream yet";

    const auto second = ahead.Read(Req(2), kCell, kCell);
    EXPECT_EQ(second.outcome, Outcome::Miss);
    // As many as may be on their way at once, from the end of the read on.
    static_assert(ReadAhead::kMaxFetching < ReadAhead::kWindow / kCell);
    std::vector<uint64_t> expected(ReadAhead::kMaxFetching);
    std::iota(expected.begin(), expected.end(), 0);
    for (auto& offset : expected) offset = (offset + 2) * kCell;
    EXPECT_EQ(Offsets(second.fetch), expected);
    // While they are all on their way, the stream's next read adds none.
    const auto third = ahead.Read(Req(3), 2 * kCell, kCell);
    EXPECT_EQ(third.outcome, Outcome::Waiting);
    EXPECT_TRUE(third.fetch.empty());
    // One arrived: the next read moves the window on by one cell; nothing is
    // fetched twice.
    Deliver(ahead, {second.fetch.front()});
    const auto fourth = ahead.Read(Req(4), 3 * kCell, kCell);
    EXPECT_EQ(fourth.outcome, Outcome::Waiting);
    EXPECT_EQ(Offsets(fourth.fetch), (std::vector<uint64_t>{expected.back() + kCell}));
}

TEST(ReadAheadTest, ShortReadsAndReadsElsewhereStartNothing) {
    ReadAhead ahead(kDisk);
    ahead.Read(Req(1), 0, 4096);
    EXPECT_TRUE(ahead.Read(Req(2), 4096, 4096).fetch.empty()) << "reads below the minimum";
    ahead.Read(Req(3), 10 * kCell, kCell);
    EXPECT_TRUE(ahead.Read(Req(4), 20 * kCell, kCell).fetch.empty()) << "not where a read ended";
}

TEST(ReadAheadTest, TheWindowStopsAtTheEndOfTheDisk) {
    const uint64_t size = 5 * kCell + 4096;  // the last cell is short
    ReadAhead ahead(size);
    const auto fetch = StartStream(ahead, 0);
    ASSERT_EQ(Offsets(fetch), (std::vector<uint64_t>{2 * kCell, 3 * kCell, 4 * kCell, 5 * kCell}));
    EXPECT_EQ(fetch.back().length, 4096u);
    Deliver(ahead, fetch);
    const auto tail = ahead.Read(Req(9), 5 * kCell, 4096);
    ASSERT_EQ(tail.outcome, Outcome::Hit);
    EXPECT_EQ(Bytes(tail.data), Content(5 * kCell, 4096));
}

TEST(ReadAheadTest, ReadsInsideArrivedCellsAreAnsweredFromThem) {
    ReadAhead ahead(kDisk);
    Deliver(ahead, StartStream(ahead, 0));
    struct Case {
        uint64_t offset;
        uint32_t length;
    };
    // Whole cells, a part of one, and reads straddling two cells (the pieces
    // of a loop device need not follow the grid).
    for (const Case& c : {Case{2 * kCell, kCell}, Case{3 * kCell + 4096, 16384},
                          Case{4 * kCell + 17408, uint32_t(kCell)}, Case{6 * kCell - 512, 1024}}) {
        const auto answer = ahead.Read(Req(5), c.offset, c.length);
        ASSERT_EQ(answer.outcome, Outcome::Hit) << c.offset;
        EXPECT_EQ(Bytes(answer.data), Content(c.offset, c.length)) << c.offset;
    }
}

TEST(ReadAheadTest, ReadsOfCellsOnTheirWayWaitAndAreAnsweredWhenAllHaveArrived) {
    ReadAhead ahead(kDisk);
    const auto fetch = StartStream(ahead, 0);
    // Straddles cells 2 and 3; another read waits on cell 3 alone.
    ASSERT_EQ(ahead.Read(Req(7), 3 * kCell - 8192, 16384).outcome, Outcome::Waiting);
    ASSERT_EQ(ahead.Read(Req(8), 3 * kCell, kCell).outcome, Outcome::Waiting);

    auto three = Content(3 * kCell, kCell);
    const auto early = ahead.Fetched(3 * kCell, DiskIoStatus::Success, three);
    ASSERT_EQ(early.size(), 1u) << "the straddling read still waits for cell 2";
    EXPECT_EQ(early[0].req, Req(8));
    EXPECT_EQ(Bytes(early[0].data), Content(3 * kCell, kCell));

    auto two = Content(2 * kCell, kCell);
    const auto late = ahead.Fetched(2 * kCell, DiskIoStatus::Success, two);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].req, Req(7));
    EXPECT_EQ(Bytes(late[0].data), Content(3 * kCell - 8192, 16384));
    (void)fetch;
}

TEST(ReadAheadTest, AFailedFetchFailsItsReadsOnceAndServesNothing) {
    ReadAhead ahead(kDisk);
    StartStream(ahead, 0);
    ASSERT_EQ(ahead.Read(Req(7), 3 * kCell - 8192, 16384).outcome, Outcome::Waiting);

    DataBuffer none;
    const auto failed = ahead.Fetched(2 * kCell, DiskIoStatus::Failed, none);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].req, Req(7));
    EXPECT_EQ(failed[0].status, DiskIoStatus::Failed);

    auto three = Content(3 * kCell, kCell);
    EXPECT_TRUE(ahead.Fetched(3 * kCell, DiskIoStatus::Success, three).empty()) << "answered once";
    EXPECT_EQ(ahead.Read(Req(9), 2 * kCell, kCell).outcome, Outcome::Miss);
    EXPECT_EQ(ahead.Read(Req(10), 3 * kCell, kCell).outcome, Outcome::Hit);
}

TEST(ReadAheadTest, AFetchOfTheWrongSizeIsAFailure) {
    ReadAhead ahead(kDisk);
    StartStream(ahead, 0);
    ASSERT_EQ(ahead.Read(Req(7), 2 * kCell, kCell).outcome, Outcome::Waiting);
    auto shortData = Content(2 * kCell, 512);
    const auto replies = ahead.Fetched(2 * kCell, DiskIoStatus::Success, shortData);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].status, DiskIoStatus::Failed);
}

TEST(ReadAheadTest, AWriteDropsWhatItOverlapsAndNothingIsFetchedOverIt) {
    ReadAhead ahead(kDisk);
    const auto fetch = StartStream(ahead, 0);
    // Cell 2 arrived, cell 3 is on its way with a read waiting.
    Deliver(ahead, {fetch[0]});
    ASSERT_EQ(ahead.Read(Req(7), 3 * kCell, kCell).outcome, Outcome::Waiting);

    ahead.WriteStarting(2 * kCell + kCell - 512, 1024);  // the last sector of 2, the first of 3
    std::vector<ReadAhead::Range> others(fetch.begin() + 2, fetch.end());
    const auto read = [&](uintptr_t req, uint64_t offset) {
        auto answer = ahead.Read(Req(req), offset, kCell);
        others.insert(others.end(), answer.fetch.begin(), answer.fetch.end());
        return answer.outcome;
    };
    EXPECT_EQ(read(8, 2 * kCell), Outcome::Miss) << "arrived cell dropped";
    EXPECT_EQ(read(9, 3 * kCell), Outcome::Miss) << "stale cell serves no new read";

    // The read that waited came before the write: either side's data answers it.
    auto three = Content(3 * kCell, kCell);
    const auto replies = ahead.Fetched(3 * kCell, DiskIoStatus::Success, three);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].req, Req(7));
    EXPECT_EQ(read(10, 3 * kCell), Outcome::Miss) << "the stale cell is gone";
    Deliver(ahead, others);  // nothing else on its way

    // While the write runs, its cells are not fetched; afterwards they are.
    ahead.Read(Req(11), 0, kCell);
    for (const auto& range : ahead.Read(Req(12), kCell, kCell).fetch) {
        EXPECT_FALSE(range.offset <= 3 * kCell - 512 + 1024 && 3 * kCell - 512 < range.offset + range.length)
            << range.offset;
    }
    ahead.WriteEnded(2 * kCell + kCell - 512, 1024);
    ahead.Read(Req(13), 0, kCell);
    const auto after = Offsets(ahead.Read(Req(14), kCell, kCell).fetch);
    EXPECT_NE(std::find(after.begin(), after.end(), 2 * kCell), after.end());
}

TEST(ReadAheadTest, CellsGoOnceServedAndTheCellsHeldStayBounded) {
    ReadAhead ahead(kDisk);
    Deliver(ahead, StartStream(ahead, 0));
    const auto whole = ahead.Read(Req(5), 2 * kCell, kCell);
    ASSERT_EQ(whole.outcome, Outcome::Hit);
    EXPECT_EQ(ahead.Read(Req(6), 2 * kCell, kCell).outcome, Outcome::Miss) << "served whole, the cell went";
    EXPECT_EQ(Bytes(whole.data), Content(2 * kCell, kCell)) << "an answer keeps its bytes after its cell went";
    ahead.Clear();
    EXPECT_EQ(ahead.Read(Req(7), 3 * kCell, kCell).outcome, Outcome::Miss) << "cleared";

    // Fetches that never come back stop the planning at the bound.
    ReadAhead stuck(1024 * kCell);
    size_t planned = 0;
    for (uint64_t at = 0; at < 600 * kCell; at += kCell) planned += stuck.Read(Req(1), at, kCell).fetch.size();
    EXPECT_EQ(planned, ReadAhead::kMaxFetching);

    // A stream whose fetches come back is read ahead all along.
    ReadAhead stream(1024 * kCell);
    size_t hits = 0;
    for (uint64_t at = 0; at < 600 * kCell; at += kCell) {
        const auto answer = stream.Read(Req(1), at, kCell);
        hits += answer.outcome == Outcome::Hit;
        Deliver(stream, answer.fetch);
    }
    EXPECT_EQ(hits, 600u - 2) << "all but the two reads that started it";
}

TEST(ReadAheadTest, CellsOfADiskNobodyReadsGoAndThoseOnTheirWayStillServe) {
    ReadAhead ahead(kDisk);
    const auto planned = StartStream(ahead, 0);
    ASSERT_GE(planned.size(), 3u);
    // A reader waits for the first cell; the second arrives, the rest stay on their way.
    EXPECT_EQ(ahead.Read(Req(3), 2 * kCell, kCell).outcome, Outcome::Waiting);
    Deliver(ahead, {planned[1]});
    EXPECT_FALSE(ahead.DropIfUnread()) << "reads came since the last look";
    EXPECT_TRUE(ahead.DropIfUnread()) << "none came since: the arrived cell goes";
    EXPECT_FALSE(ahead.DropIfUnread()) << "nothing arrived is left";
    EXPECT_EQ(ahead.Read(Req(4), planned[1].offset, kCell).outcome, Outcome::Miss) << "dropped";

    // The cell on its way still answers the read that waited for it, and is
    // fetched only once.
    const auto replies = Deliver(ahead, {planned[0]});
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].req, Req(3));
    EXPECT_EQ(Bytes(replies[0].data), Content(2 * kCell, kCell));
    EXPECT_EQ(ahead.Read(Req(5), planned[2].offset, kCell).outcome, Outcome::Waiting) << "still on its way";
}

TEST(ReadAheadTest, StreamsReadSideBySideKeepTheirCells) {
    // Two programs reading two files at once, far apart on the disk.
    ReadAhead ahead(1024 * kCell);
    const uint64_t starts[] = {0, 512 * kCell};
    size_t hits = 0;
    for (uint64_t i = 0; i < 100; ++i) {
        for (const uint64_t start : starts) {
            const auto answer = ahead.Read(Req(1), start + i * kCell, kCell);
            hits += answer.outcome == Outcome::Hit;
            Deliver(ahead, answer.fetch);
        }
    }
    EXPECT_EQ(hits, 2 * (100u - 2)) << "all but the two reads that started each stream";
}

}  // namespace
}  // namespace cv::diskexport_detail
