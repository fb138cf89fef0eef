// One loudspeaker-side writer and one microphone-side reader on the same
// queue: every cell arrives once, whole and in order.
#include "device/audio/audio_buffer.h"
#include "libs/hostdb/hostdb_test_api.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int kCellBytes = 640;
constexpr int kCells = 20;
constexpr uint32_t kFrames = 20000;

// Each cell carries its sequence number in every 32-bit word, so a torn or
// mixed cell shows up as well as a lost or repeated one.
void Fill(std::vector<uint32_t>& cell, uint32_t sequence) { cell.assign(cell.size(), sequence); }

TEST(AudioBufferThreadedTest, WriterAndReaderLoseAndRepeatNothing) {
    hostdb::LogCapture log;  // full and empty queues log; keep them quiet
    AudioBuffer queue(kCellBytes, kCells);

    std::thread writer([&queue] {
        std::vector<uint32_t> cell(kCellBytes / 4);
        for (uint32_t sequence = 0; sequence < kFrames;) {
            Fill(cell, sequence);
            if (queue.putData(cell.data(), kCellBytes) == 0)
                ++sequence;
            else
                std::this_thread::yield();
        }
    });

    std::vector<uint32_t> cell(kCellBytes / 4);
    uint32_t expected = 0;
    bool whole = true;
    while (expected < kFrames) {
        void* dst = cell.data();
        int room = kCellBytes;
        if (queue.getData(&dst, &room) != 0) {
            std::this_thread::yield();
            continue;
        }
        for (uint32_t word : cell) whole = whole && word == expected;
        if (!whole) break;
        ++expected;
    }
    writer.join();

    EXPECT_TRUE(whole) << "cell " << expected << " lost, repeated or torn";
    EXPECT_EQ(expected, kFrames);
    EXPECT_EQ(queue.getCount(), 0);
}

}  // namespace
