// DirectSound over the simulated loudspeakers, on a manual clock: cursors
// move only with the clock and only while playing, and the loudspeaker
// records exactly the bytes its cursor passed, at the volume then in force.
#include "winport/audio/dsound.h"
#include "winport/audio/mmdevice.h"
#include "winport/kernel.h"
#include "winport/sim/faults.h"
#include "winport/sim/speaker_output.h"
#include "winport/sim/world.h"
#include "winport/user.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>

namespace {

using winport::ComPtr;

const wchar_t* kSpeaker = L"Speakers (Test)";
// The binary form of the text that SetUp gives this loudspeaker: the bytes 0x44, 0x44 are its
// fourth group and the six 0x55 its last. The two must change together, or DirectSoundCreate8
// finds no such device.
const GUID kSpeakerGuid = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

// Gives each test one active loudspeaker, a device opened on it at priority level, and a clock
// that moves only by AdvanceMs. Tests make the buffer themselves through MakeBuffer, because the
// length decides where play wraps or ends.
class DirectSoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        winport::SetClock(&clock_);
        winport::sim::World world;
        // The disabled endpoint stands first, so code that took the first entry without looking at
        // its state would pick the wrong one.
        world.loudspeakers.push_back({L"Disabled (Test)", L"{11111111-2222-3333-4444-555555555550}", 0x2});
        world.loudspeakers.push_back({kSpeaker, L"{11111111-2222-3333-4444-555555555555}"});
        winport::sim::SetWorld(world);
        winport::sim::ResetSpeakerOutputs();
        ASSERT_EQ(DirectSoundCreate8(&kSpeakerGuid, device_.Receive(), nullptr), DS_OK);
        ASSERT_EQ(device_->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY), DS_OK);
    }
    void TearDown() override {
        // The buffer and device go while the world and clock they were made with are still in
        // place. Clearing the faults keeps an unused one from reaching the next test, and the
        // clock is unset because it is a member that dies with the fixture.
        buffer_.Reset();
        device_.Reset();
        winport::sim::ClearFaults();
        winport::sim::ResetWorld();
        winport::SetClock(nullptr);
    }

    // A mono 16 kHz buffer of `frames` samples holding 1, 2, 3, ...
    void MakeBuffer(DWORD frames, DWORD flags = DSBCAPS_CTRLVOLUME | DSBCAPS_GETCURRENTPOSITION2) {
        // Mono 16-bit samples take 2 bytes, so 16000 a second make 32000 bytes. One millisecond is
        // thus 16 samples or 32 bytes, the rate behind the numbers in the tests below.
        format_ = {WAVE_FORMAT_PCM, 1, 16000, 32000, 2, 16, 0};
        DSBUFFERDESC description{sizeof(DSBUFFERDESC), flags, frames * 2, 0, &format_, GUID_NULL};
        ASSERT_EQ(device_->CreateSoundBuffer(&description, buffer_.Receive(), nullptr), DS_OK);
        // Sample i holds i + 1, so a recorded value tells which sample was played, and a 0 can't
        // come from the ramp.
        std::vector<int16_t> ramp(frames);
        std::iota(ramp.begin(), ramp.end(), int16_t(1));
        Write(0, ramp);
    }

    void Write(DWORD offset, const std::vector<int16_t>& samples) {
        LPVOID first = nullptr, second = nullptr;
        DWORD firstBytes = 0, secondBytes = 0;
        DWORD bytes = DWORD(samples.size() * 2);
        ASSERT_EQ(buffer_->Lock(offset, bytes, &first, &firstBytes, &second, &secondBytes, 0), DS_OK);
        std::memcpy(first, samples.data(), firstBytes);
        // A range that runs past the end of the buffer comes back in two pieces; the second takes
        // the samples that follow the firstBytes already copied.
        if (second) std::memcpy(second, reinterpret_cast<const BYTE*>(samples.data()) + firstBytes, secondBytes);
        ASSERT_EQ(buffer_->Unlock(first, firstBytes, second, secondBytes), DS_OK);
    }

    std::vector<int16_t> Played() { return winport::sim::SpeakerOutputOf(kSpeaker)->RecordedSamples(); }

    winport::ManualClock clock_;
    ComPtr<IDirectSound8> device_;
    ComPtr<IDirectSoundBuffer> buffer_;
    WAVEFORMATEX format_{};
};

TEST_F(DirectSoundTest, CursorsAdvanceWithTheClockOnlyWhilePlaying) {
    MakeBuffer(1600);  // 100 ms
    DWORD play = 99, write = 99;
    // Time that passes before Play must not count: both cursors read 0, and the write cursor has
    // no lead yet.
    clock_.AdvanceMs(30);
    ASSERT_EQ(buffer_->GetCurrentPosition(&play, &write), DS_OK);
    EXPECT_EQ(play, 0u);
    EXPECT_EQ(write, 0u);

    ASSERT_EQ(buffer_->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    clock_.AdvanceMs(20);
    ASSERT_EQ(buffer_->GetCurrentPosition(&play, &write), DS_OK);
    // 20 ms at 32 bytes each.
    EXPECT_EQ(play, 640u);
    EXPECT_EQ(write, 640u + 320u);  // 10 ms ahead

    ASSERT_EQ(buffer_->Stop(), DS_OK);
    clock_.AdvanceMs(500);
    ASSERT_EQ(buffer_->GetCurrentPosition(&play, &write), DS_OK);
    // The 500 ms spent stopped add nothing, and the cursor keeps its place instead of going back
    // to 0.
    EXPECT_EQ(play, 640u);

    ASSERT_EQ(buffer_->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    clock_.AdvanceMs(90);  // past the end: wraps
    ASSERT_EQ(buffer_->GetCurrentPosition(&play, &write), DS_OK);
    // Play resumes from 640 and 90 ms add 2880, which makes 3520; less the 3200 bytes of the
    // buffer, the cursor is at 320.
    EXPECT_EQ(play, (640u + 2880u) % 3200u);
}

TEST_F(DirectSoundTest, LoudspeakerRecordsWhatTheCursorPassedInOrderAcrossTheWrap) {
    MakeBuffer(160);  // 10 ms
    ASSERT_EQ(buffer_->SetCurrentPosition(200), DS_OK);  // sample 100
    ASSERT_EQ(buffer_->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    clock_.AdvanceMs(5);  // 80 samples: 100..159, then 0..19
    // Positions are in bytes and samples take two, so the recording starts with the value 101,
    // runs to 160, then goes on with 1 to 20.
    std::vector<int16_t> expected;
    for (int i = 100; i < 160; ++i) expected.push_back(int16_t(i + 1));
    for (int i = 0; i < 20; ++i) expected.push_back(int16_t(i + 1));
    EXPECT_EQ(Played(), expected);
}

TEST_F(DirectSoundTest, NonLoopingPlayStopsAtTheEnd) {
    MakeBuffer(160);
    ASSERT_EQ(buffer_->Play(0, 0, 0), DS_OK);
    // Five times the length of the buffer, yet without the looping flag just one pass of 160
    // samples is recorded.
    clock_.AdvanceMs(50);
    EXPECT_EQ(Played().size(), 160u);
    DWORD status = 0;
    ASSERT_EQ(buffer_->GetStatus(&status), DS_OK);
    EXPECT_EQ(status & DSBSTATUS_PLAYING, 0u);
}

TEST_F(DirectSoundTest, VolumeInForceScalesWhatIsPlayed) {
    MakeBuffer(1600);
    // A constant level replaces the ramp, so the recorded values show the volume directly.
    Write(0, std::vector<int16_t>(1600, 10000));
    ASSERT_EQ(buffer_->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    clock_.AdvanceMs(10);  // 160 samples at full volume
    // Volume is in hundredths of a decibel: -6.02 dB is a factor of 10^(-6.02/20), about 0.5, so
    // 10000 becomes about 5000. The recording is read only at the end, so the 160 samples already
    // passed must keep the volume they were played at.
    ASSERT_EQ(buffer_->SetVolume(-602), DS_OK);  // about half
    clock_.AdvanceMs(10);
    ASSERT_EQ(buffer_->SetVolume(DSBVOLUME_MIN), DS_OK);
    clock_.AdvanceMs(10);
    std::vector<int16_t> played = Played();
    ASSERT_EQ(played.size(), 480u);
    EXPECT_EQ(played[0], 10000);
    // Each volume held for 160 samples: index 200 lies in the second stretch (160 to 319) and 400
    // in the third (320 to 479).
    EXPECT_NEAR(played[200], 5000, 10);
    EXPECT_EQ(played[400], 0);
    LONG volume = 0;
    ASSERT_EQ(buffer_->GetVolume(&volume), DS_OK);
    EXPECT_EQ(volume, DSBVOLUME_MIN);
    // The accepted range ends at 0, full volume, and at DSBVOLUME_MIN, -10000; one step beyond
    // either end is refused.
    EXPECT_EQ(buffer_->SetVolume(1), DSERR_INVALIDPARAM);
    EXPECT_EQ(buffer_->SetVolume(-10001), DSERR_INVALIDPARAM);
}

TEST_F(DirectSoundTest, LockedBytesCountOnlyAfterUnlock) {
    MakeBuffer(160);
    ASSERT_EQ(buffer_->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    LPVOID first = nullptr;
    DWORD firstBytes = 0;
    // The range covers the whole buffer from offset 0 and can't wrap, so no second region needs to
    // be asked for.
    ASSERT_EQ(buffer_->Lock(0, 320, &first, &firstBytes, nullptr, nullptr, 0), DS_OK);
    std::memset(first, 0, firstBytes);
    clock_.AdvanceMs(10);  // plays the whole ramp while locked
    ASSERT_EQ(buffer_->Unlock(first, firstBytes, nullptr, 0), DS_OK);
    clock_.AdvanceMs(1);
    std::vector<int16_t> played = Played();
    // 10 ms under the lock give the 160 ramp samples, untouched by the memset, and 1 ms after
    // Unlock gives 16 zeros.
    ASSERT_EQ(played.size(), 176u);
    EXPECT_EQ(played[159], 160);
    EXPECT_EQ(played[160], 0);
}

TEST_F(DirectSoundTest, LockWrapsIntoTwoRegionsAndRefusesBadRanges) {
    MakeBuffer(160);
    LPVOID first = nullptr, second = nullptr;
    DWORD firstBytes = 0, secondBytes = 0;
    // 300 + 40 passes the end at 320 by 20 bytes, so 20 lie before the end and 20 at the start.
    ASSERT_EQ(buffer_->Lock(300, 40, &first, &firstBytes, &second, &secondBytes, 0), DS_OK);
    EXPECT_EQ(firstBytes, 20u);
    EXPECT_EQ(secondBytes, 20u);
    // One lock at a time. The refused call is handed the same variables, and the Unlock below
    // still needs the first lock's values in them.
    EXPECT_EQ(buffer_->Lock(0, 2, &first, &firstBytes, nullptr, nullptr, 0), DSERR_INVALIDCALL);
    ASSERT_EQ(buffer_->Unlock(first, firstBytes, second, secondBytes), DS_OK);
    EXPECT_EQ(buffer_->Unlock(first, firstBytes, second, secondBytes), DSERR_INVALIDPARAM);
    // This range wraps, but the caller gives no place for the second region, so it is refused
    // rather than cut short.
    EXPECT_EQ(buffer_->Lock(300, 40, &first, &firstBytes, nullptr, nullptr, 0), DSERR_INVALIDPARAM);
    // Offset 320 is one past the last byte, and 322 bytes are more than the buffer holds.
    EXPECT_EQ(buffer_->Lock(320, 2, &first, &firstBytes, nullptr, nullptr, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(buffer_->Lock(0, 322, &first, &firstBytes, nullptr, nullptr, 0), DSERR_INVALIDPARAM);
}

TEST_F(DirectSoundTest, LostBufferStopsRefusesAndRestoresEmpty) {
    MakeBuffer(160);
    ASSERT_EQ(buffer_->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    // The argument is the number of Restore calls that still fail, as the two refusals before
    // DS_OK below show.
    winport::sim::SpeakerOutputOf(kSpeaker)->LoseBuffers(2);
    DWORD status = 0;
    ASSERT_EQ(buffer_->GetStatus(&status), DS_OK);
    // Compared whole, not masked: a lost buffer no longer reports that it is playing or looping.
    EXPECT_EQ(status, DSBSTATUS_BUFFERLOST);
    LPVOID first = nullptr;
    DWORD firstBytes = 0;
    EXPECT_EQ(buffer_->Lock(0, 2, &first, &firstBytes, nullptr, nullptr, 0), DSERR_BUFFERLOST);
    EXPECT_EQ(buffer_->Play(0, 0, DSBPLAY_LOOPING), DSERR_BUFFERLOST);
    EXPECT_EQ(buffer_->Restore(), DSERR_BUFFERLOST);
    EXPECT_EQ(buffer_->Restore(), DSERR_BUFFERLOST);
    EXPECT_EQ(buffer_->Restore(), DS_OK);
    // Restore brings back neither play nor contents. Play has to be called again, and 1 ms then
    // records 16 zeros in place of the ramp.
    ASSERT_EQ(buffer_->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    clock_.AdvanceMs(1);
    EXPECT_EQ(Played(), std::vector<int16_t>(16, 0));
}

TEST_F(DirectSoundTest, DeviceAndBufferCreationChecks) {
    ComPtr<IDirectSound8> other;
    const GUID unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    // Differs from kSpeakerGuid only in its last byte, which makes it the disabled endpoint of
    // SetUp; it fails with the same code as an unknown one.
    const GUID disabled = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x50}};
    EXPECT_EQ(DirectSoundCreate8(&unknown, other.Receive(), nullptr), DSERR_NODRIVER);
    EXPECT_EQ(DirectSoundCreate8(&disabled, other.Receive(), nullptr), DSERR_NODRIVER);
    ASSERT_EQ(DirectSoundCreate8(nullptr, other.Receive(), nullptr), DS_OK);  // the first active one

    WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 16000, 32000, 2, 16, 0};
    DSBUFFERDESC description{sizeof(DSBUFFERDESC), DSBCAPS_CTRLVOLUME, 640, 0, &format, GUID_NULL};
    ComPtr<IDirectSoundBuffer> buffer;
    // A buffer can't be made until the cooperative level is set, and setting that needs a window.
    EXPECT_EQ(other->CreateSoundBuffer(&description, buffer.Receive(), nullptr), DSERR_PRIOLEVELNEEDED);
    EXPECT_EQ(other->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DSERR_INVALIDPARAM);
    ASSERT_EQ(other->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY), DS_OK);
    // The byte rate must equal 16000 samples times 2 bytes. The description points at this format,
    // so the change reaches the next call.
    format.nAvgBytesPerSec = 1;
    EXPECT_EQ(other->CreateSoundBuffer(&description, buffer.Receive(), nullptr), DSERR_BADFORMAT);
    format.nAvgBytesPerSec = 32000;
    // An odd size would end in half a 2-byte sample.
    description.dwBufferBytes = 641;
    EXPECT_EQ(other->CreateSoundBuffer(&description, buffer.Receive(), nullptr), DSERR_INVALIDPARAM);
    description.dwBufferBytes = 640;
    description.dwFlags = 0;
    ASSERT_EQ(other->CreateSoundBuffer(&description, buffer.Receive(), nullptr), DS_OK);
    // 0 is a valid volume; it is refused because the buffer was made without DSBCAPS_CTRLVOLUME.
    EXPECT_EQ(buffer->SetVolume(0), DSERR_CONTROLUNAVAIL);

    winport::sim::FailNext("IDirectSound8::CreateSoundBuffer", DS_NO_VIRTUALIZATION);
    EXPECT_EQ(other->CreateSoundBuffer(&description, buffer.Receive(), nullptr), DS_NO_VIRTUALIZATION);
    // The pointer still holds a buffer after the failed creation.
    EXPECT_TRUE(buffer);
}

TEST_F(DirectSoundTest, EndpointEnumeratorListsActiveEndpointsWithTheirProperties) {
    // The fixture doesn't initialise COM, so this test does it for CoCreateInstance. The inner
    // block makes the pointers release their objects before CoUninitialize.
    CoInitialize(nullptr);
    {
        ComPtr<IMMDeviceEnumerator> enumerator;
        ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER, IID_IMMDeviceEnumerator,
                                   reinterpret_cast<void**>(enumerator.Receive())),
                  S_OK);
        ComPtr<IMMDeviceCollection> all, active;
        UINT count = 0;
        ASSERT_EQ(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATEMASK_ALL, all.Receive()), S_OK);
        ASSERT_EQ(all->GetCount(&count), S_OK);
        EXPECT_EQ(count, 2u);
        ASSERT_EQ(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, active.Receive()), S_OK);
        ASSERT_EQ(active->GetCount(&count), S_OK);
        ASSERT_EQ(count, 1u);
        ComPtr<IMMDevice> device;
        ASSERT_EQ(active->Item(0, device.Receive()), S_OK);
        EXPECT_EQ(active->Item(1, device.Receive()), E_INVALIDARG);
        // Fetched again, since the refused call was given the same pointer to fill.
        ASSERT_EQ(active->Item(0, device.Receive()), S_OK);
        ComPtr<IPropertyStore> store;
        EXPECT_EQ(device->OpenPropertyStore(STGM_WRITE, store.Receive()), E_ACCESSDENIED);
        ASSERT_EQ(device->OpenPropertyStore(STGM_READ, store.Receive()), S_OK);
        PROPVARIANT value;
        PropVariantInit(&value);
        ASSERT_EQ(store->GetValue(PKEY_Device_FriendlyName, &value), S_OK);
        ASSERT_EQ(value.vt, VT_LPWSTR);
        EXPECT_STREQ(value.pwszVal, kSpeaker);
        // The value owns its string, so it is cleared before GetValue fills it again; otherwise
        // the first string would leak.
        PropVariantClear(&value);
        ASSERT_EQ(store->GetValue(PKEY_AudioEndpoint_GUID, &value), S_OK);
        EXPECT_STREQ(value.pwszVal, L"{11111111-2222-3333-4444-555555555555}");
        PropVariantClear(&value);

        ComPtr<IMMDeviceCollection> capture;
        ASSERT_EQ(enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, capture.Receive()), S_OK);
        ASSERT_EQ(capture->GetCount(&count), S_OK);
        // The world set up here has loudspeakers only: asking for capture endpoints succeeds with
        // an empty collection.
        EXPECT_EQ(count, 0u);
        winport::sim::FailNext("IMMDeviceEnumerator::EnumAudioEndpoints", E_OUTOFMEMORY);
        EXPECT_EQ(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, capture.Receive()), E_OUTOFMEMORY);
    }
    CoUninitialize();
}

}  // namespace
