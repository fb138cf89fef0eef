/*
 * Runs the still-picture source against a real picture file and checks the frames its own thread
 * delivers through a callback. The fixture installs a clock that the tests move by hand, so
 * delivery times depend on that clock rather than on the machine. Each test writes the picture, or
 * leaves it out, before Start, waits on a sink until enough frames have arrived, and then calls
 * Stop. The frames are compared byte by byte with the picture where placement matters. The last
 * test lets the clock race and changes the size from the test's thread, checking each frame as it
 * arrives.
 */
#include "device/capture/mute_video_source.h"

#include "libs/hostdb/hostdb_test_api.h"
#include "tests/support/scoped_work_dir.h"
#include "winport/kernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kSide = 240;
// A picture is 240 x 240 pixels of 3 bytes, 172800 bytes in all.
constexpr size_t kPictureBytes = size_t{kSide} * kSide * 3;
constexpr auto kPatience = std::chrono::seconds(10);

// A clock that tests move from their own thread while the still-picture
// thread reads it. With `racing` every reading is 1000 ms past the last, so
// deliveries follow one another at once.
class TestClock : public winport::Clock {
public:
    bool HasPerformanceCounter() override { return true; }
    int64_t PerformanceFrequency() override { return 1000; }
    // At a frequency of 1000 one tick is one millisecond, so both ways of reading the clock agree.
    // While racing, a reading of either kind moves the time on.
    int64_t PerformanceCounter() override { return TimerMs(); }
    uint32_t TimerMs() override { return racing ? ms.fetch_add(1000) : ms.load(); }
    std::atomic<uint32_t> ms{5000};
    std::atomic<bool> racing{false};
};

// Every frame the handler hands on: its bytes.
struct Sink {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::vector<BYTE>> frames;
    std::atomic<int> count{0};

    // The bytes are copied under the lock because the test's thread reads the frames while later
    // ones may still arrive. The count is raised after the frame is stored and can be read without
    // the lock.
    static int Take(BYTE* rgb24, LONG bytes, void* user) {
        auto* sink = static_cast<Sink*>(user);
        std::lock_guard<std::mutex> lock(sink->mutex);
        sink->frames.emplace_back(rgb24, rgb24 + bytes);
        ++sink->count;
        sink->arrived.notify_all();
        return 0;
    }
    bool WaitFor(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate looks at the total since the sink was made, so a frame that arrived before
        // the wait began is not missed.
        return arrived.wait_for(lock, kPatience, [&] { return static_cast<int>(frames.size()) >= n; });
    }
    std::vector<BYTE> Frame(size_t i) {
        std::lock_guard<std::mutex> lock(mutex);
        return frames.at(i);
    }
};

// The picture file: every byte non-zero, so black shows where it is not.
std::vector<BYTE> WritePicture(size_t bytes = kPictureBytes) {
    std::vector<BYTE> picture(bytes);
    // Values run from 1 to 251 and repeat every 251 bytes. A row of 720 bytes is no multiple of
    // that, so neighbouring rows differ and a picture shifted by a row or a column is noticed.
    for (size_t i = 0; i < bytes; ++i) picture[i] = static_cast<BYTE>(1 + (i * 7) % 251);
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before a source can open it.
    std::ofstream("cam_mute.raw", std::ios::binary).write(reinterpret_cast<const char*>(picture.data()), bytes);
    return picture;
}

class MuteSourceTest : public ::testing::Test {
protected:
    void SetUp() override { winport::SetClock(&clock_); }
    // The clock is taken out before the fixture's members are destroyed. Sources are locals of the
    // test bodies, so they are gone by then too.
    void TearDown() override { winport::SetClock(nullptr); }

    ScopedWorkDir dir_;
    hostdb::LogCapture log_;
    TestClock clock_;
    Sink sink_;
    CallbackHandler handler_{Sink::Take, &sink_};
};

struct Placement {
    int width, height;
    int firstColumn, firstRow;
};

TEST_F(MuteSourceTest, PictureSitsCentredOneRowAboveTheMiddle) {
    const std::vector<BYTE> picture = WritePicture();
    // For 1280 x 720 the left edge is (1280 - 240) / 2 = 520 and the top is (720 - 240) / 2 - 1 =
    // 239. For 768 x 432 they are 264 and 95.
    for (Placement p : {Placement{1280, 720, 520, 239}, Placement{768, 432, 264, 95}}) {
        SCOPED_TRACE(p.width);
        Sink sink;
        CallbackHandler handler(Sink::Take, &sink);
        CMuteVideoSource source(&handler, p.width, p.height, 0);
        ASSERT_EQ(source.Start(), S_OK);
        ASSERT_TRUE(sink.WaitFor(1));
        source.Stop();
        const std::vector<BYTE> frame = sink.Frame(0);
        ASSERT_EQ(frame.size(), size_t(p.width) * p.height * 3);
        size_t wrong = 0;
        for (int row = 0; row < p.height; ++row) {
            for (int col = 0; col < p.width; ++col) {
                bool inside = row >= p.firstRow && row < p.firstRow + kSide && col >= p.firstColumn &&
                              col < p.firstColumn + kSide;
                for (int k = 0; k < 3; ++k) {
                    BYTE expected = inside ? picture[size_t(row - p.firstRow) * kSide * 3 + (col - p.firstColumn) * 3 + k] : 0;
                    wrong += frame[(size_t(row) * p.width + col) * 3 + k] != expected;
                }
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST_F(MuteSourceTest, DeliversOnceEveryThousandMilliseconds) {
    WritePicture();
    CMuteVideoSource source(&handler_, 768, 432, 0);
    ASSERT_EQ(source.Start(), S_OK);
    ASSERT_TRUE(sink_.WaitFor(1));
    for (int second = 1; second <= 3; ++second) {
        // The first frame comes without any wait. At 999 ms past a delivery nothing may follow,
        // and the short real sleep gives the thread the chance to deliver too early; the one
        // millisecond added next completes the 1000.
        clock_.ms += 999;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(sink_.count.load(), second) << "delivered before its second was up";
        clock_.ms += 1;
        ASSERT_TRUE(sink_.WaitFor(second + 1));
    }
    source.Stop();
    EXPECT_EQ(log_.Count("[DevCtrl] + Create SendMuteSource Thread."), 1);
}

TEST_F(MuteSourceTest, StartTwiceMakesOneThreadAndStopTwiceIsHarmless) {
    WritePicture();
    CMuteVideoSource source(&handler_, 768, 432, 0);
    EXPECT_EQ(source.Start(), S_OK);
    EXPECT_EQ(source.Start(), S_OK);
    ASSERT_TRUE(sink_.WaitFor(1));
    EXPECT_EQ(source.Stop(), S_OK);
    EXPECT_EQ(source.Stop(), S_OK);
    // The log line is written once per thread made, so a count of 1 shows that the second Start
    // made none.
    EXPECT_EQ(log_.Count("[DevCtrl] + Create SendMuteSource Thread."), 1);
    EXPECT_EQ(log_.Count("Forcefully closed"), 0);
}

TEST_F(MuteSourceTest, WithoutThePictureNothingIsDeliveredAndTheThreadStillStops) {
    clock_.racing = true;  // many rounds in a short time
    CMuteVideoSource source(&handler_, 768, 432, 0);
    ASSERT_EQ(source.Start(), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(source.Stop(), S_OK);
    EXPECT_EQ(sink_.count.load(), 0);
    EXPECT_EQ(log_.Count("[DevCtrl] + Create SendMuteSource Thread."), 1);
    // With no picture loaded a new size is refused, although Start itself succeeded.
    EXPECT_EQ(source.SetResolution(1280, 720), E_FAIL);
}

TEST_F(MuteSourceTest, ShortFileIsTakenAndTheRestShowsBlack) {
    // 1000 bytes hold the first row of 720 and 280 bytes of the second. Row 10 would begin at byte
    // 7200, so it has to be black.
    const std::vector<BYTE> picture = WritePicture(1000);
    CMuteVideoSource source(&handler_, 768, 432, 0);
    ASSERT_EQ(source.Start(), S_OK);
    ASSERT_TRUE(sink_.WaitFor(1));
    source.Stop();
    const std::vector<BYTE> frame = sink_.Frame(0);
    const size_t firstByte = (95 * 768 + 264) * 3;
    EXPECT_TRUE(std::equal(picture.begin(), picture.begin() + 720, frame.begin() + firstByte));
    EXPECT_EQ(frame[firstByte + 768 * 3 * 10], 0) << "row 10 of the picture lies past the file's end";
}

// Frames narrower or lower than the picture get the part of it that fits.
TEST_F(MuteSourceTest, SmallTargetsNeverWriteOutsideTheFrame) {
    const std::vector<BYTE> picture = WritePicture();
    // Here the centring formula goes negative: 240 x 240 gives a top of -1, so the picture's first
    // row is cut off, and 100 x 60 gives a left of -70 and a top of -91.
    for (auto [width, height] : {std::pair{100, 60}, std::pair{240, 240}, std::pair{1280, 100}, std::pair{2, 2}}) {
        SCOPED_TRACE(width);
        Sink sink;
        CallbackHandler handler(Sink::Take, &sink);
        CMuteVideoSource source(&handler, width, height, 0);
        ASSERT_EQ(source.Start(), S_OK);
        ASSERT_TRUE(sink.WaitFor(1));
        source.Stop();
        EXPECT_EQ(sink.Frame(0).size(), size_t(width) * height * 3);
    }
    // The middle of a 100 x 60 frame shows the middle of the picture, a row up.
    Sink sink;
    CallbackHandler handler(Sink::Take, &sink);
    CMuteVideoSource source(&handler, 100, 60, 0);
    ASSERT_EQ(source.Start(), S_OK);
    ASSERT_TRUE(sink.WaitFor(1));
    source.Stop();
    const std::vector<BYTE> frame = sink.Frame(0);
    // The top is -91 and the left -70, so pixel (30, 50) of the frame shows row 121, column 120 of
    // the picture.
    const int pictureRow = 30 - ((60 - kSide) / 2 - 1), pictureColumn = 50 - (100 - kSide) / 2;
    EXPECT_EQ(frame[(30 * 100 + 50) * 3], picture[size_t(pictureRow) * kSide * 3 + pictureColumn * 3]);
}

// Checks each delivered frame where it arrives: its length is that of a size
// it was made for, and the picture lies where that size puts it.
struct FrameChecker {
    std::atomic<int> frames{0};
    std::atomic<int> bad{0};

    static int Check(BYTE* rgb24, LONG bytes, void* user) {
        auto* checker = static_cast<FrameChecker*>(user);
        // The length alone tells the two sizes apart: 2764800 bytes against 995328.
        const bool large = bytes == 1280 * 720 * 3;
        if (!large && bytes != 768 * 432 * 3) {
            ++checker->bad;
        } else {
            // The left edge is in bytes, not pixels: 520 x 3 = 1560 or 264 x 3 = 792.
            const size_t width = large ? 1280 : 768, top = large ? 239 : 95, left = (width - kSide) / 2 * 3;
            // The picture's first byte is never zero and the frame's last byte lies in the black
            // border. A frame laid out for one size but delivered with the other's length would
            // fail here.
            checker->bad += rgb24[top * width * 3 + left] == 0 || rgb24[bytes - 1] != 0;
        }
        ++checker->frames;
        return 0;
    }
};

// Deliveries follow one another at once while the size changes under them.
TEST_F(MuteSourceTest, SizeChangesWhileDeliveringKeepEveryFrameWhole) {
    WritePicture();
    clock_.racing = true;
    FrameChecker checker;
    CallbackHandler handler(FrameChecker::Check, &checker);
    CMuteVideoSource source(&handler, 768, 432, 0);
    ASSERT_EQ(source.Start(), S_OK);
    // At least 60 changes, and on until frames came between them (a loaded
    // machine may not run the thread during the first ones).
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (int i = 0; i < 60 || (checker.frames.load() < 2 && std::chrono::steady_clock::now() < deadline); ++i) {
        // Even rounds ask for the large size, so the first call already changes the 768 x 432 the
        // source was made with.
        bool large = i % 2 == 0;
        ASSERT_EQ(source.SetResolution(large ? 1280 : 768, large ? 720 : 432), S_OK);
    }
    source.Stop();
    EXPECT_GT(checker.frames.load(), 1);
    EXPECT_EQ(checker.bad.load(), 0);
}

}  // namespace
