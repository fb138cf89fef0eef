// The working-directory files the build makes, in the formats the engine
// reads, used by the engine as a host's working directory gives them: the
// ring tone is what the loudspeaker rings, the still picture is what the far
// end sees while no camera is chosen, and the encoded black frame is one
// black picture of real H.264 that codec control accepts.
#include "api/orvane.h"
#include "components/component_classes.h"
#include "components/h264/h264_decoder_core.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "tests/components/h264_test_stream.h"
#include "tests/engine/sent_video.h"
#include "tests/support/module_locks.h"
#include "tests/support/scoped_work_dir.h"
#include "tests/support/stepped_clock.h"
#include "winport/com.h"
#include "winport/sim/speaker_output.h"
#include "winport/sim/world.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string Made(const char* name) {
    std::ifstream in(fs::path(ORVANE_WORKING_FILES_DIR) / name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

uint32_t Little(const std::string& b, size_t at, int count) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | uint8_t(b[at + size_t(i)]);
    return value;
}

// Copies the made file into the test's working directory.
void PutInWorkDir(const char* name) { fs::copy_file(fs::path(ORVANE_WORKING_FILES_DIR) / name, name); }

class WorkingFiles : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterComponentClasses();
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        hostdb::ClearAllSettings();
        sent_video::Reset();
    }
    void TearDown() override {
        Orvane_stopRinging();
        Orvane_stopSenderStream(0);
        Orvane_uninit();
        StopDevCtl();
        winport::sim::SetWorld(winport::sim::DefaultWorld());
        winport::SetClock(nullptr);
        CoUninitialize();
    }
    ScopedWorkDir dir_;
    SteppedClock clock_;  // the ring test's: read by the ring thread too
};

constexpr int kRingRate = 12000;
constexpr size_t kRingBytes = 409072;  // what the engine loads and loops
constexpr double kRingSeconds = 25567.0 / kRingRate;  // one ring

TEST_F(WorkingFiles, TheRingToneIsACanonicalWaveFileThatTheLoudspeakerRings) {
    const std::string wav = Made("ring_normal.wav");
    ASSERT_EQ(wav.size(), 44 + kRingBytes);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(Little(wav, 20, 2), 1u) << "PCM";
    EXPECT_EQ(Little(wav, 22, 2), 2u) << "stereo";
    EXPECT_EQ(Little(wav, 24, 4), uint32_t(kRingRate));
    EXPECT_EQ(Little(wav, 34, 2), 16u);
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(Little(wav, 40, 4), kRingBytes);
    std::vector<int16_t> sound(kRingBytes / 2);
    std::memcpy(sound.data(), wav.data() + 44, kRingBytes);
    // Four rings, each sound in its two bursts, silence between and after them.
    auto peak = [&](double from, double to) {
        int most = 0;
        for (size_t i = size_t(from * kRingRate) * 2; i < size_t(to * kRingRate) * 2 && i < sound.size(); ++i)
            most = std::max(most, std::abs(int(sound[i])));
        return most;
    };
    for (int ring = 0; ring < 4; ++ring) {
        SCOPED_TRACE(ring);
        const double start = ring * kRingSeconds;
        EXPECT_GT(peak(start + 0.05, start + 0.35), 5000);
        EXPECT_EQ(peak(start + 0.42, start + 0.58), 0);
        EXPECT_GT(peak(start + 0.65, start + 0.95), 5000);
        EXPECT_EQ(peak(start + 1.02, start + kRingSeconds - 0.01), 0);
    }

    winport::SetClock(&clock_);
    PutInWorkDir("ring_normal.wav");
    ASSERT_EQ(StartDevCtl(1), 0);
    ASSERT_EQ(Orvane_init(1), 0);
    const std::wstring speakerName = winport::sim::DefaultWorld().loudspeakers.at(0).endpointName;
    std::wstring name = speakerName;
    DeviceSource speaker{0, name.data(), nullptr};
    ASSERT_EQ(SetSpeakersDeviceSource(&speaker), 0);
    auto output = winport::sim::SpeakerOutputOf(speakerName);
    output->ClearRecording();
    ASSERT_EQ(Orvane_startRinging(), 0);
    for (int i = 0; i < 20000 && output->RecordedSamples().empty(); ++i) {
        clock_.AdvanceMs(1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_FALSE(output->RecordedSamples().empty()) << "nothing rung";
    output->ClearRecording();
    clock_.AdvanceMs(10000);  // past the end of the loop: it comes round again
    const std::vector<int16_t> played = output->RecordedSamples();
    ASSERT_GE(played.size(), sound.size() + 1000);
    // The recording starts somewhere in the loop, as the file from there on:
    // the place where every sample played follows it.
    size_t sounding = 0;
    while (sounding < played.size() && played[sounding] == 0) ++sounding;
    ASSERT_LT(sounding, played.size()) << "only silence rung";
    auto mismatches = [&](size_t offset) {
        size_t count = 0;
        for (size_t i = 0; i < played.size(); ++i) count += played[i] != sound[(offset + i) % sound.size()];
        return count;
    };
    size_t fewest = played.size();
    for (size_t at = 0; at < sound.size() && fewest > 0; at += 2)
        if (sound[(at + sounding) % sound.size()] == played[sounding]) fewest = std::min(fewest, mismatches(at));
    EXPECT_EQ(fewest, 0u);
}

// The still frame of a 768x432 call as the engine places the picture: the
// 240 x 240 picture at byte 792 of buffer rows 95 to 334, black around it.
std::vector<BYTE> StillFrame(const std::string& picture) {
    const int width = 768, height = 432, row = width * 3;
    std::vector<BYTE> frame(size_t(row) * height, 0);
    for (int i = 0; i < 240; ++i)
        std::memcpy(frame.data() + size_t(95 + i) * row + 792, picture.data() + size_t(i) * 720, 720);
    return frame;
}

void ORVANE_CALL IgnoreAudio(const void*, int) {}

TEST_F(WorkingFiles, TheStillPictureIsWhatTheFarEndSeesWithoutACamera) {
    const std::string picture = Made("cam_mute.raw");
    ASSERT_EQ(picture.size(), 172800u);
    size_t lit = 0;
    for (unsigned char byte : picture) lit += byte > 100;
    EXPECT_GT(lit, picture.size() / 10) << "more than a black square";

    PutInWorkDir("cam_mute.raw");
    ASSERT_EQ(StartDevCtl(1), 0);
    ASSERT_EQ(Orvane_init(1), 0);
    ASSERT_EQ(SetVideoDeviceSource(nullptr), 0);
    AudioCodecParams audio{};
    audio.codec = 1;
    audio.onEncodedAudio = IgnoreAudio;
    VideoEncodeParams video = sent_video::SenderRecord(500000);
    ASSERT_EQ(Orvane_startSenderStream(&audio, &video, 256, 0), 0);
    for (int i = 0; i < 2000 && sent_video::UnitCount() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(sent_video::UnitCount(), 2u) << "the still picture goes out once a second";
    EXPECT_EQ(Orvane_stopSenderStream(0), 0);

    H264DecoderCore decoder;
    ASSERT_GE(sent_video::DecodeAll(&decoder), 1);
    ASSERT_EQ(decoder.Picture().width, 768);
    ASSERT_EQ(decoder.Picture().height, 432);
    const double psnr = sent_video::BestPsnr(decoder.Picture(), FrameSource::Camera, 0,
                                             [&](int64_t) { return StillFrame(picture); });
    RecordProperty("luma_psnr_db", std::to_string(psnr));
    EXPECT_GT(psnr, 30.0);
}

TEST_F(WorkingFiles, TheEncodedBlackFrameIsOneBlackPictureThatCodecControlTakes) {
    const std::string stream = Made("EncodedBlackFrame");
    ASSERT_GE(stream.size(), 356u) << "the five parts the engine reads";
    H264DecoderCore decoder;
    EXPECT_EQ(decoder.Decode(reinterpret_cast<const uint8_t*>(stream.data()), stream.size()),
              H264DecoderCore::Outcome::Picture);
    const Yuv420Picture& picture = decoder.Picture();
    ASSERT_EQ(picture.width, 1280);
    ASSERT_EQ(picture.height, 720);
    const size_t luma = size_t(1280) * 720;
    size_t off = 0;
    for (size_t i = 0; i < picture.bytes.size(); ++i) off += std::abs(int(picture.bytes[i]) - (i < luma ? 16 : 128)) > 1;
    EXPECT_EQ(off, 0u) << "studio-range black";

    PutInWorkDir("EncodedBlackFrame");
    ASSERT_EQ(StartDevCtl(1), 0);
    EXPECT_EQ(Orvane_init(1), 0);
}

}  // namespace
