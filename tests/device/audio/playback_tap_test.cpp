// The tap against what a simulated loudspeaker really emitted, on a stepped
// clock read at fractions of a loudspeaker frame: a loudspeaker that stops
// and starts again every 80 ms (a network that hands the far end over in
// bursts) keeps its sample clock through the stops, and each run's
// reference falls on it from the run's first look, where the run's own few
// looks would leave it up to half a frame off.
#include "device/audio/playback_tap.h"
#include "tests/support/stepped_clock.h"
#include "winport/audio/dsound.h"
#include "winport/sim/speaker_output.h"
#include "winport/sim/world.h"
#include "winport/user.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using winport::ComPtr;

const wchar_t* kSpeaker = L"Speakers (Tap)";
const GUID kSpeakerGuid = {0x7a9a7a9a, 0x0001, 0x0002, {0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a}};
constexpr int kRate = 16000;
constexpr int kRingFrames = 1920;  // six cells of 20 ms
constexpr int64_t kTickNs = 1000000000 / kRate;

class PlaybackTapTest : public ::testing::Test {
protected:
    void SetUp() override {
        winport::SetClock(&clock_);
        winport::sim::World world;
        world.loudspeakers.push_back({kSpeaker, L"{7a9a7a9a-0001-0002-0304-05060708090a}"});
        winport::sim::SetWorld(world);
        winport::sim::ResetSpeakerOutputs();
        ASSERT_EQ(DirectSoundCreate8(&kSpeakerGuid, device_.Receive(), nullptr), DS_OK);
        ASSERT_EQ(device_->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY), DS_OK);
        format_ = {WAVE_FORMAT_PCM, 1, kRate, kRate * 2, 2, 16, 0};
        DSBUFFERDESC description{sizeof(DSBUFFERDESC), DSBCAPS_GETCURRENTPOSITION2, kRingFrames * 2, 0, &format_,
                                 GUID_NULL};
        ASSERT_EQ(device_->CreateSoundBuffer(&description, buffer_.Receive(), nullptr), DS_OK);
        // A 2.5 kHz tone, whole periods round the ring: a fraction of a
        // frame off shows as an error of its own size.
        std::vector<short> tone(kRingFrames);
        for (int i = 0; i < kRingFrames; ++i) tone[size_t(i)] = short(std::lround(8000 * std::sin(2 * M_PI * 2500 * i / kRate)));
        LPVOID first = nullptr, second = nullptr;
        DWORD firstBytes = 0, secondBytes = 0;
        ASSERT_EQ(buffer_->Lock(0, kRingFrames * 2, &first, &firstBytes, &second, &secondBytes, 0), DS_OK);
        std::memcpy(first, tone.data(), firstBytes);
        ASSERT_EQ(buffer_->Unlock(first, firstBytes, second, secondBytes), DS_OK);
        tap_.Attach(buffer_.Get(), format_, kRingFrames * 2);
        tap_.Written(0, tone.data(), kRingFrames * 2);
    }
    void TearDown() override {
        buffer_.Reset();
        device_.Reset();
        winport::sim::ResetWorld();
        winport::SetClock(nullptr);
    }

    // Steps the clock by `ns` and a random part of a frame.
    void Step(int64_t ns) { clock_.AdvanceNs(ns + phase_(random_)); }

    // The tap's error against what was emitted over the 10 ms from `fromNs`
    // on (read at the loudspeaker's ticks), in dB under the signal.
    double ErrorDb(int64_t fromNs) {
        const int count = kRate / 100;
        const int64_t at = (fromNs + kTickNs - 1) / kTickNs * kTickNs;
        std::vector<float> emitted(static_cast<size_t>(count));
        winport::sim::SpeakerOutputOf(kSpeaker)->ReadEmitted(at, kRate, count, emitted.data());
        std::vector<short> read(static_cast<size_t>(count));
        tap_.Read(tap_.PositionOf(at), count, read.data());
        double signal = 0, error = 0;
        for (int i = 0; i < count; ++i) {
            signal += double(emitted[size_t(i)]) * emitted[size_t(i)];
            error += (read[size_t(i)] - emitted[size_t(i)]) * double(read[size_t(i)] - emitted[size_t(i)]);
        }
        return 10 * std::log10(std::max(error, 1e-9) / signal);
    }

    SteppedClock clock_;
    ComPtr<IDirectSound8> device_;
    ComPtr<IDirectSoundBuffer> buffer_;
    WAVEFORMATEX format_{};
    PlaybackTap tap_{kRate};
    std::mt19937 random_{7};
    std::uniform_int_distribution<int64_t> phase_{0, kTickNs - 1};
};

TEST_F(PlaybackTapTest, ARunAfterAStopFallsOnTheLoudspeakersSampleClockFromItsFirstLook) {
    clock_.AdvanceNs(int64_t(5) * 1000000000);
    tap_.Follow();
    double worst = -1e9;
    for (int run = 0; run < 30; ++run) {
        // Looked at while stopped, then started, as the render does.
        tap_.Follow();
        ASSERT_EQ(buffer_->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        const int64_t startNs = clock_.NowNs();
        Step(3000000);
        tap_.Follow();  // the run's first look
        Step(13000000);
        tap_.Follow();  // the span read is behind this look
        // The runs before have had their looks: from then on each run's
        // reference holds to its phase from the run's start.
        if (run >= 5) worst = std::max(worst, ErrorDb(startNs + 1000000));
        for (int look = 0; look < 3; ++look) {
            Step(20000000);
            tap_.Follow();
        }
        ASSERT_EQ(buffer_->Stop(), DS_OK);
        Step(20000000);
    }
    EXPECT_LT(worst, -30.0);
}

}  // namespace
