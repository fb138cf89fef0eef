// The loudspeaker output on the simulated loudspeakers, with a manual clock
// driving the DirectSound cursors: the ring's start threshold, underflow stop,
// the full ring, volume, device matching and each open step's failure.
#include "device/render/audio_render.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "winport/com.h"
#include "winport/kernel.h"
#include "winport/sim/faults.h"
#include "winport/sim/speaker_output.h"
#include "winport/sim/world.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const wchar_t* kSpeaker = L"Speakers (Test)";
// At 16000 Hz, mono, 16 bits, 640 bytes are 320 samples or 20 ms. The clock steps and sample
// counts in the tests below build on this.
constexpr int kCellBytes = 640;
constexpr int kCellSamples = kCellBytes / 2;

// Block k holds k * 1000 + 1 up to k * 1000 + 320, so no sample is zero and no two blocks share a
// value. Recorded output therefore shows which cell played and can't be confused with silence. The
// largest block used, k = 24, ends at 24320, which still fits a short.
std::vector<short> Block(int k) {
    std::vector<short> block(kCellSamples);
    for (int i = 0; i < kCellSamples; ++i) block[size_t(i)] = short(k * 1000 + i + 1);
    return block;
}

class AudioRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        winport::SetClock(&clock_);
        winport::SetDebugOutputSink([this](const char* text) { debug_ += text; });
        // The first name is a prefix of the second, so a match on part of the name would pick the
        // wrong device. The wanted device is second in the list although Open passes index 0,
        // which shows that the name decides.
        UseSpeakers({{L"Speakers", L"{AAAAAAAA-0000-0000-0000-000000000001}"},
                     {kSpeaker, L"{AAAAAAAA-0000-0000-0000-000000000002}"}});
        // This flag is global and stays 0 once playback has started, so each test has to set it
        // back before it can observe the start threshold.
        g_FirstPlay = 1;
    }
    void TearDown() override {
        // render_ is destroyed with the fixture, after this runs, so the global must not keep
        // pointing at it.
        if (g_AudioRender == &render_) g_AudioRender = nullptr;
        winport::sim::ClearFaults();
        winport::sim::ResetWorld();
        // The sink captures this and the clock is a member, so both are detached before the
        // fixture goes away.
        winport::SetDebugOutputSink(nullptr);
        winport::SetClock(nullptr);
    }

    void UseSpeakers(std::vector<winport::sim::Loudspeaker> speakers) {
        winport::sim::World world;
        world.loudspeakers = std::move(speakers);
        winport::sim::SetWorld(world);
        // Outputs recorded for the previous list are dropped too, so Played() reads only what the
        // new world has played.
        winport::sim::ResetSpeakerOutputs();
    }

    int Open(const wchar_t* name) {
        // The record takes a writable name pointer, hence the local copy. Copy and record live
        // only as long as the call.
        std::wstring text(name);
        DeviceSource record{0, text.data(), nullptr};
        return render_.SetDeviceSource(&record);
    }

    void WriteAndPlay(int k) {
        std::vector<short> block = Block(k);
        const short* p = block.data();
        // A failed ASSERT leaves only this helper, not the test that called it. The block stays
        // alive until Play has returned.
        ASSERT_EQ(render_.WriteSound(&p), 0);
        render_.Play();
    }

    int Queued() {
        // Both start at -1, a value no count can have, so an output that was left unwritten shows
        // up as a failure.
        int queued = -1, capacity = -1;
        EXPECT_EQ(render_.GetBufferCount(&queued, &capacity), 0);
        EXPECT_EQ(capacity, 6);
        return queued;
    }

    std::vector<int16_t> Played() { return winport::sim::SpeakerOutputOf(kSpeaker)->RecordedSamples(); }

    winport::ManualClock clock_;
    std::string debug_;
    // Declared last and so destroyed first, while the clock and the text the debug sink appends to
    // still exist.
    CAudioRender render_{1, 16, 16000, kCellBytes, 1, nullptr};
};

TEST(AudioRenderVolume, PercentToAttenuation) {
    // The table fits 3320 * log10(percent / 100), cut toward zero, in hundredths of a decibel: 50
    // gives -999.4 and so -999, 10 gives exactly -3320. Percentages outside 0 to 100 are clamped
    // to the two ends, 0 and -10000.
    const std::pair<int, LONG> cases[] = {{100, 0},   {101, 0},     {0, -10000},  {-5, -10000},
                                          {50, -999}, {1, -6640},   {99, -14},    {90, -151},
                                          {75, -414}, {25, -1998},  {10, -3320}};
    for (auto [percent, attenuation] : cases)
        EXPECT_EQ(CAudioRender::VolumeToAttenuation(percent), attenuation) << percent;
}

TEST_F(AudioRenderTest, VolumeRoundTripsForEveryPercent) {
    EXPECT_EQ(render_.SetSoundVolume(40), 1);  // no buffer yet: nothing stored
    int percent = -1;
    ASSERT_EQ(render_.GetSoundVolume(&percent), 0);
    EXPECT_EQ(percent, 100);
    ASSERT_EQ(Open(kSpeaker), 0);
    // The attenuation is a truncated integer, so converting back must still land on the same
    // percent, including near the top where the steps are smallest: 99 is only -14 away from 100.
    for (int p = 0; p <= 100; ++p) {
        ASSERT_EQ(render_.SetSoundVolume(p), 0);
        ASSERT_EQ(render_.GetSoundVolume(&percent), 0);
        EXPECT_EQ(percent, p);
    }
    hostdb::LogCapture log;
    // Unlike VolumeToAttenuation, which clamps, the setter refuses values out of range.
    EXPECT_EQ(render_.SetSoundVolume(101), 1);
    EXPECT_EQ(render_.SetSoundVolume(-1), 1);
    EXPECT_TRUE(log.Contains("[AudioRender(492)]argument error(101)"));
    EXPECT_EQ(render_.GetSoundVolume(nullptr), 1);
    EXPECT_TRUE(log.Contains("[AudioRender(482)]argument error"));
    winport::sim::FailNext("IDirectSoundBuffer::SetVolume", E_FAIL);
    EXPECT_EQ(render_.SetSoundVolume(30), E_FAIL);
    EXPECT_TRUE(log.Contains("[DevCtrl] CAudioRender[L.509] SetVolume failed. [0x80004005]"));
    ASSERT_EQ(render_.GetSoundVolume(&percent), 0);
    // The loop ended at 100 and neither the refused values nor the failed SetVolume(30) may change
    // what is reported.
    EXPECT_EQ(percent, 100);
}

TEST_F(AudioRenderTest, StartsAtTheThirdCellAndPlaysBlocksInOrderAtASteadyPace) {
    EXPECT_EQ(render_.WriteSound(nullptr), 1);
    ASSERT_EQ(Open(kSpeaker), 0);
    const int blocks = 25;
    for (int k = 0; k < blocks; ++k) {
        WriteAndPlay(k);
        // With one or two cells queued the flag must still be 1; the write of the third cell
        // starts playback. Those cells are the lead that keeps the ring fed while one block is
        // written per 20 ms.
        if (k < 2) {
            EXPECT_EQ(g_FirstPlay, 1) << "started after " << k + 1 << " cells";
        }
        clock_.AdvanceMs(20);
    }
    EXPECT_EQ(g_FirstPlay, 0);
    EXPECT_EQ(debug_.find("underflow"), std::string::npos);
    // The writer stops: the ring drains and playback stops on underflow.
    for (int i = 0; i < 5; ++i) {
        // No more writes come, so this check alone has to notice that the cursor caught up. Five
        // rounds cover 100 ms, more than the queued lead.
        render_.CheckSoundBuffer();
        clock_.AdvanceMs(20);
    }
    EXPECT_NE(debug_.find("CheckSoundBuffer [buffer underflow] Stop\n"), std::string::npos);
    std::vector<int16_t> played = Played();
    // A ring that kept looping would record ten more cells, 3200 samples, in this time.
    clock_.AdvanceMs(200);
    EXPECT_EQ(Played().size(), played.size()) << "still playing after the underflow stop";

    std::vector<int16_t> written;
    for (int k = 0; k < blocks; ++k) {
        std::vector<short> block = Block(k);
        written.insert(written.end(), block.begin(), block.end());
    }
    // The stop comes while the cursor is in the last cells, so up to two of the 25 blocks may stay
    // unplayed: between 7360 and 8000 samples are accepted. The upper bound also keeps std::equal
    // from reading past the end of written.
    ASSERT_GE(played.size(), size_t(blocks - 2) * kCellSamples);
    ASSERT_LE(played.size(), written.size());
    EXPECT_TRUE(std::equal(played.begin(), played.end(), written.begin()));
}

TEST_F(AudioRenderTest, UnderflowBeforeAWriteStopsAndStillWritesTheCell) {
    ASSERT_EQ(Open(kSpeaker), 0);
    for (int k = 0; k < 3; ++k) WriteAndPlay(k);
    // 40 ms play two of the three cells, which leaves one queued.
    clock_.AdvanceMs(40);  // the write cursor is in the last written cell
    EXPECT_EQ(Queued(), 1);
    WriteAndPlay(3);
    // The underflow stop must come before the fill message, and the count rising from 1 to 2 shows
    // that the new cell was stored even though playback had stopped.
    EXPECT_NE(debug_.find("CheckSoundBuffer [buffer underflow] Stop\nFillBufferWithSound !?\n\n"), std::string::npos);
    EXPECT_EQ(Queued(), 2);
}

TEST_F(AudioRenderTest, FullRingKeepsTheCellUnderTheCursorAndDoesNotReadAsEmpty) {
    ASSERT_EQ(Open(kSpeaker), 0);
    std::vector<std::vector<short>> blocks;
    // Seven blocks go into a ring of capacity 6 that isn't playing. The writes beyond the room
    // still answer 0, so the caller can't tell from the result that the ring was full.
    for (int k = 0; k < 7; ++k) {
        blocks.push_back(Block(k));
        const short* p = blocks.back().data();
        ASSERT_EQ(render_.WriteSound(&p), 0);  // not started: the ring fills
    }
    // One below the capacity: a completely filled ring would have the write position back at the
    // cursor and would look empty.
    EXPECT_EQ(Queued(), 5);
    render_.Play();
    // 100 ms are five cells, so only the blocks known to be kept, 0 to 4, are compared.
    clock_.AdvanceMs(100);
    std::vector<int16_t> played = Played();
    ASSERT_EQ(played.size(), size_t(5) * kCellSamples);
    for (int k = 0; k < 5; ++k)
        EXPECT_TRUE(std::equal(blocks[size_t(k)].begin(), blocks[size_t(k)].end(), played.begin() + k * kCellSamples))
            << "cell " << k;
}

TEST_F(AudioRenderTest, OneCellRingStartsAtOnceAndLoops) {
    // The fifth argument is 0 here and 1 in the fixture; with 0 a single write is enough to start.
    CAudioRender ring(2, 16, 12000, 480, 0, nullptr);
    g_AudioRender = &ring;
    std::wstring name(kSpeaker);
    DeviceSource record{0, name.data(), nullptr};
    ASSERT_EQ(ring.SetDeviceSource(&record), 0);
    // Every sample has the same value, so the comparison doesn't depend on the position in the
    // loop, while any gap of silence would show as zeros.
    std::vector<short> tone(240, 1234);
    const short* p = tone.data();
    ASSERT_EQ(ring.WriteSound(&p), 0);
    ASSERT_EQ(ring.Play(), 0);
    clock_.AdvanceMs(50);  // 2.5 loops of 20 ms
    EXPECT_EQ(Played(), std::vector<int16_t>(1200, 1234));
    int queued = -1, capacity = -1;
    ASSERT_EQ(ring.GetBufferCount(&queued, &capacity), 0);
    EXPECT_EQ(queued, 0);
    EXPECT_EQ(capacity, 6);
    // The ring is a local object, so the global must be cleared before it goes out of scope.
    g_AudioRender = nullptr;
}

TEST_F(AudioRenderTest, LostBufferIsRestoredAndRefilledBeforePlaying) {
    ASSERT_EQ(Open(kSpeaker), 0);
    // The block must outlive the second Play, which writes it again through the pending data.
    std::vector<short> last = Block(2);
    const short* p = last.data();
    for (int k = 0; k < 3; ++k) ASSERT_EQ(render_.WriteSound(&p), 0);
    render_.Play();
    // The clock hasn't moved since Play, so nothing has been recorded before the loss.
    winport::sim::SpeakerOutputOf(kSpeaker)->LoseBuffers(1);
    // Restores (the memory comes back empty), writes the pending block again
    // into cell 3, and starts again.
    ASSERT_EQ(render_.Play(), 0);
    // 80 ms are four cells: three that came back as zeros and then the rewritten block.
    clock_.AdvanceMs(80);
    std::vector<int16_t> played = Played();
    ASSERT_EQ(played.size(), size_t(4) * kCellSamples);
    EXPECT_EQ(std::vector<int16_t>(played.begin(), played.begin() + 3 * kCellSamples),
              std::vector<int16_t>(3 * kCellSamples, 0));
    EXPECT_TRUE(std::equal(last.begin(), last.end(), played.begin() + 3 * kCellSamples));
}

TEST_F(AudioRenderTest, EndpointIsMatchedByItsWholeName) {
    hostdb::LogCapture log;
    // This text is a prefix of one endpoint name and itself begins with the other, so a prefix
    // comparison in either direction would wrongly accept it.
    EXPECT_EQ(Open(L"Speakers (Te"), E_FAIL);
    EXPECT_TRUE(log.Contains("[AudioRender(392)]Device not found."));
    ASSERT_EQ(Open(kSpeaker), 0);
    for (int k = 0; k < 3; ++k) WriteAndPlay(k);
    clock_.AdvanceMs(10);
    // 10 ms at 16000 Hz are 160 samples.
    EXPECT_EQ(Played().size(), 160u);
    EXPECT_TRUE(winport::sim::SpeakerOutputOf(L"Speakers")->RecordedSamples().empty());

    // An empty device list ends in the same error as an unknown name.
    UseSpeakers({});
    log.Clear();
    EXPECT_EQ(Open(kSpeaker), E_FAIL);
    EXPECT_TRUE(log.Contains("[AudioRender(392)]Device not found."));
}

TEST_F(AudioRenderTest, BadRecordsAreRefused) {
    hostdb::LogCapture log;
    EXPECT_EQ(render_.SetDeviceSource(nullptr), 1);
    std::wstring name(kSpeaker);
    DeviceSource negative{-1, name.data(), nullptr};
    EXPECT_EQ(render_.SetDeviceSource(&negative), 1);
    DeviceSource unnamed{0, nullptr, nullptr};
    EXPECT_EQ(render_.SetDeviceSource(&unnamed), 1);
    // The whole log is compared, so each bad record must give exactly one line and must be refused
    // before any device call could log something.
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"[AudioRender(319)]argument error", "[AudioRender(324)]param error",
                                                     "[AudioRender(329)]param error"}));
}

TEST_F(AudioRenderTest, UnparsableEndpointGuidIsNotReplacedByTheDefaultDevice) {
    // The name matches, so the failure comes from the GUID alone. DirectSoundCreate8 takes a null
    // GUID as the default device, so a failed conversion must not end up as null or sound would
    // come out of another loudspeaker.
    UseSpeakers({{kSpeaker, L"not a guid"}});
    hostdb::LogCapture log;
    EXPECT_EQ(Open(kSpeaker), E_FAIL);
    EXPECT_TRUE(log.Contains("[AudioRender(385)]DirectSoundCreate8 error(800401F3)"));
}

TEST_F(AudioRenderTest, NoVirtualizationCountsAsSuccess) {
    hostdb::LogCapture log;
    // DS_NO_VIRTUALIZATION is a success code other than DS_OK: it is logged, yet opening must go
    // on, and the write below needs the resulting buffer.
    winport::sim::FailNext("IDirectSound8::CreateSoundBuffer", DS_NO_VIRTUALIZATION);
    ASSERT_EQ(Open(kSpeaker), 0);
    EXPECT_TRUE(log.Contains("[AudioRender(180)]CreateSoundBuffer error(0878000A)"));
    WriteAndPlay(0);
}

// The returned value is kept apart from the injected one because some steps replace it: a failing
// Item returns E_FAIL whatever the cause, and a failing CreateSoundBuffer returns 1. The lines are
// in log order, innermost step first.
struct OpenFailure {
    const char* step;
    HRESULT injected;
    int result;
    std::vector<std::string> lines;
};

TEST_F(AudioRenderTest, EachOpenStepFailureIsLoggedAndReturned) {
    const OpenFailure cases[] = {
        {"CoCreateInstance", E_OUTOFMEMORY, E_OUTOFMEMORY, {"[AudioRender(352)]CoCreateInstance error(8007000E)"}},
        {"IMMDeviceEnumerator::EnumAudioEndpoints", E_FAIL, E_FAIL, {"[AudioRender(358)]EnumAudioEndpoints error(80004005)"}},
        {"IMMDeviceCollection::GetCount", E_FAIL, E_FAIL, {"[AudioRender(364)]GetCount error(80004005)"}},
        {"IMMDeviceCollection::Item", E_INVALIDARG, E_FAIL,
         {"[AudioRender(284)]DeviceCollection->Item error(80070057)", "[AudioRender(371)]GetAudioDeviceProp error(00000000)"}},
        {"IMMDevice::OpenPropertyStore", E_ACCESSDENIED, E_FAIL,
         {"[AudioRender(291)]device->OpenPropertyStore error(80070005)",
          "[AudioRender(371)]GetAudioDeviceProp error(00000000)"}},
        {"IPropertyStore::GetValue", E_FAIL, E_FAIL,
         {"[AudioRender(299)]propertyStore->GetValue error(80004005)", "[AudioRender(371)]GetAudioDeviceProp error(00000000)"}},
        {"DirectSoundCreate8", DSERR_NODRIVER, E_FAIL, {"[AudioRender(385)]DirectSoundCreate8 error(88780078)"}},
        {"IDirectSound8::SetCooperativeLevel", DSERR_INVALIDPARAM, DSERR_INVALIDPARAM,
         {"[AudioRender(144)]SetCooperativeLevel error(80070057)", "[AudioRender(397)]Initialize error(80070057)"}},
        {"IDirectSound8::CreateSoundBuffer", DSERR_BADFORMAT, 1,
         {"[AudioRender(180)]CreateSoundBuffer error(88780064)", "[AudioRender(397)]Initialize error(00000001)"}},
    };
    for (const OpenFailure& c : cases) {
        hostdb::LogCapture log;
        winport::sim::FailNext(c.step, c.injected);
        EXPECT_EQ(Open(kSpeaker), c.result) << c.step;
        EXPECT_EQ(log.Lines(), c.lines) << c.step;
        // A fault that was never reached must not fire in the next case.
        winport::sim::ClearFaults();
        std::vector<short> block = Block(0);
        const short* p = block.data();
        // A write answering 1 shows that the failed open left no half-built buffer in use.
        EXPECT_EQ(render_.WriteSound(&p), 1) << c.step << ": not initialised";
    }
    // The same object must still open normally after all nine failures.
    ASSERT_EQ(Open(kSpeaker), 0);
}

TEST_F(AudioRenderTest, EndpointNameLongerThanAPropertyBufferEndsTheSearch) {
    // The overlong name stands first. The wanted endpoint behind it would match, but the error
    // ends the whole search instead of skipping one entry.
    UseSpeakers({{std::wstring(130, L'x'), L"{AAAAAAAA-0000-0000-0000-000000000003}"},
                 {kSpeaker, L"{AAAAAAAA-0000-0000-0000-000000000002}"}});
    hostdb::LogCapture log;
    EXPECT_EQ(Open(kSpeaker), E_FAIL);
    EXPECT_TRUE(log.Contains("[AudioRender(305)]StringCbPrintf error(8007007A)"));
    EXPECT_TRUE(log.Contains("[AudioRender(371)]GetAudioDeviceProp error(00000000)"));
}

}  // namespace
