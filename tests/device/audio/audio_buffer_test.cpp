/*
 * Checks AudioBuffer as a bounded first-in, first-out queue of fixed-size cells, through its
 * return codes, its count and the lines it logs. One table-driven runner replays puts, gets and
 * clears on a small queue, where each step relies on the state left by the steps before it.
 * Further tests cover wrapping under a standing backlog, blocks shorter than a cell, null or
 * negative arguments, and queues built with unusable sizes. A hostdb::LogCapture has to be alive
 * before the call whose log lines are checked.
 */
#include "device/audio/audio_buffer.h"
#include "libs/hostdb/hostdb_test_api.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int kCell = 8;

enum class Op { Put, Get, Clear };

// One step on a 3-cell queue: a put fills the cell with `value`, a get
// expects to read `value` (or the destination untouched on failure).
struct Step {
    Op op;
    int value;
    int length;  // bytes offered to put or destination room for get
    int result;
    int count;
    const char* log;  // the one line the step logs, or null
};

// Differs from the values 0 to 9 used in the steps, so a byte that getData left alone can't pass
// for one it copied.
constexpr int kUntouched = 0x5A;

// One queue lives through all the steps, while the log capture and the destination are new for
// each, so a step's log check sees only its own lines. A Clear step ignores `value`, `length` and
// `result`.
void RunSequence(const std::vector<Step>& steps) {
    AudioBuffer queue(kCell, 3);
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        hostdb::LogCapture log;
        // The extra byte past the cell shows an overrun even when the offered room is larger than
        // a cell, as in the step with kCell + 1.
        std::vector<unsigned char> bytes(size_t(kCell + 1), kUntouched);
        if (s.op == Op::Put) {
            std::vector<unsigned char> src(size_t(s.length), (unsigned char)s.value);
            EXPECT_EQ(queue.putData(src.data(), s.length), s.result);
        } else if (s.op == Op::Get) {
            void* dst = bytes.data();
            int room = s.length;
            EXPECT_EQ(queue.getData(&dst, &room), s.result);
            // The room is an in/out pointer, yet it must come back unchanged on success and on
            // failure alike.
            EXPECT_EQ(room, s.length);
            for (int b = 0; b < kCell; ++b) EXPECT_EQ(bytes[size_t(b)], s.result == 0 ? s.value : kUntouched);
            EXPECT_EQ(bytes[size_t(kCell)], kUntouched) << "wrote beyond one cell";
        } else {
            queue.clear();
        }
        EXPECT_EQ(queue.getCount(), s.count);
        if (s.log) {
            EXPECT_EQ(log.Lines(), std::vector<std::string>{s.log});
        } else {
            EXPECT_TRUE(log.Lines().empty());
        }
    }
}

TEST(AudioBufferTest, FullEmptyWrongSizeWrapAndClear) {
    // The queue is filled to 3 and drained out of step with the puts, so 6, 7 and 8 land in cells
    // freed by earlier gets. After 8 is put, the queue holds 7 and 8; reading 7 leaves one block
    // for Clear to drop, and the next get must fail rather than return 8.
    RunSequence({
        {Op::Get, 0, kCell, -1, 0, "Buffer is empty (0)"},
        {Op::Put, 1, kCell, 0, 1, nullptr},
        {Op::Put, 2, kCell, 0, 2, nullptr},
        {Op::Put, 3, kCell, 0, 3, nullptr},
        {Op::Put, 4, kCell, -1, 3, "Buffer is full (3)"},
        {Op::Get, 1, kCell, 0, 2, nullptr},  // the oldest survives a refused put
        {Op::Put, 5, kCell + 1, -1, 2, "[AudioBuffer] putData error"},
        {Op::Get, 2, kCell - 1, -1, 2, "[AudioBuffer] getData error"},
        {Op::Put, 6, kCell, 0, 3, nullptr},  // written into cell 0: wrapped
        {Op::Get, 2, kCell + 1, 0, 2, nullptr},
        {Op::Put, 7, kCell, 0, 3, nullptr},
        {Op::Get, 3, kCell, 0, 2, nullptr},
        {Op::Get, 6, kCell, 0, 1, nullptr},
        {Op::Put, 8, kCell, 0, 2, nullptr},
        {Op::Get, 7, kCell, 0, 1, nullptr},
        {Op::Clear, 0, 0, 0, 0, nullptr},
        {Op::Get, 0, kCell, -1, 0, "Buffer is empty (0)"},
        {Op::Put, 9, kCell, 0, 1, nullptr},
        {Op::Get, 9, kCell, 0, 0, nullptr},
    });
}

TEST(AudioBufferTest, AlternatingPutsAndGetsWrapInOrder) {
    constexpr int kMax = 20, kBacklog = 5;
    AudioBuffer queue(kCell, kMax);
    std::vector<unsigned char> cell(static_cast<size_t>(kCell));
    // With these numbers i runs from 0 to 27: 28 puts pass the 20-cell capacity, and 23 gets leave
    // 5 queued. The first get, at i = 5, expects 0 and the last, at i = 27, expects 22.
    for (int i = 0; i < kBacklog + kMax + 3; ++i) {
        // Refilled on each pass because the get below reads into the same vector.
        cell.assign(size_t(kCell), (unsigned char)i);
        ASSERT_EQ(queue.putData(cell.data(), kCell), 0);
        if (i < kBacklog) continue;
        void* dst = cell.data();
        int room = kCell;
        ASSERT_EQ(queue.getData(&dst, &room), 0);
        ASSERT_EQ(cell, std::vector<unsigned char>(size_t(kCell), (unsigned char)(i - kBacklog))) << i;
    }
    EXPECT_EQ(queue.getCount(), kBacklog);
}

TEST(AudioBufferTest, ShortBlockIsReadOnlyToItsLengthAndZeroFilled) {
    AudioBuffer queue(kCell, 2);
    std::vector<unsigned char> full(static_cast<size_t>(kCell), 0xEE);
    std::vector<unsigned char> half(static_cast<size_t>(kCell / 2), 0x11);
    ASSERT_EQ(queue.putData(full.data(), kCell), 0);
    void* dst = full.data();
    int room = kCell;
    ASSERT_EQ(queue.getData(&dst, &room), 0);
    ASSERT_EQ(queue.putData(half.data(), kCell / 2), 0);
    // The destination still holds 0xEE from the first read, so the trailing zeros show that
    // getData wrote the whole cell and not just the four bytes that were put.
    ASSERT_EQ(queue.getData(&dst, &room), 0);
    EXPECT_EQ(full, (std::vector<unsigned char>{0x11, 0x11, 0x11, 0x11, 0, 0, 0, 0}));
}

TEST(AudioBufferTest, NullArgumentsAreRefused) {
    hostdb::LogCapture log;
    AudioBuffer queue(kCell, 2);
    std::vector<unsigned char> cell(static_cast<size_t>(kCell));
    void* dst = cell.data();
    void* none = nullptr;
    int room = kCell;
    EXPECT_EQ(queue.putData(nullptr, kCell), -1);
    EXPECT_EQ(queue.putData(cell.data(), -1), -1);
    EXPECT_EQ(queue.getData(nullptr, &room), -1);
    // A valid pointer to a null destination is a separate case from the null outer pointer above.
    EXPECT_EQ(queue.getData(&none, &room), -1);
    EXPECT_EQ(queue.getData(&dst, nullptr), -1);
    EXPECT_EQ(log.Count("[AudioBuffer] putData error"), 2);
    EXPECT_EQ(log.Count("[AudioBuffer] getData error"), 3);
    EXPECT_EQ(queue.getCount(), 0);
}

struct BadSize {
    int cellsize;
    int maxcount;
    const char* log;
};

class AudioBufferBadSizeTest : public ::testing::TestWithParam<BadSize> {};

TEST_P(AudioBufferBadSizeTest, QueueWithoutCellsRefusesEverything) {
    // Declared before the queue because the constructor itself logs the argument error.
    hostdb::LogCapture log;
    AudioBuffer queue(GetParam().cellsize, GetParam().maxcount);
    EXPECT_TRUE(log.Contains(GetParam().log));
    std::vector<unsigned char> cell(640);
    void* dst = cell.data();
    int room = 640;
    // A queue without cells reports -1, which sets it apart from an empty one at 0; clear() must
    // not turn it into 0.
    EXPECT_EQ(queue.getCount(), -1);
    EXPECT_EQ(queue.putData(cell.data(), 0), -1);
    EXPECT_EQ(queue.getData(&dst, &room), -1);
    EXPECT_EQ(log.Count("[AudioBuffer] putData error"), 1);
    EXPECT_EQ(log.Count("[AudioBuffer] getData error"), 1);
    queue.clear();
    EXPECT_EQ(queue.getCount(), -1);
}

// Covers a zero count, a zero cell size and both negative. The message prints maxcount first, the
// reverse of the constructor's argument order.
INSTANTIATE_TEST_SUITE_P(Sizes, AudioBufferBadSizeTest,
                         ::testing::Values(BadSize{640, 0, "[AudioBuffer] argument error maxcount:0 cellsize:640"},
                                           BadSize{0, 20, "[AudioBuffer] argument error maxcount:20 cellsize:0"},
                                           BadSize{-1, -5, "[AudioBuffer] argument error maxcount:-5 cellsize:-1"}));

}  // namespace
