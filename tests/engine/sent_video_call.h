// A camera call made through the exports as a host makes it, for the video
// quality tests and benchmarks: a simulated YUY2 camera showing the pictures
// of a Y4M file at the call's size, the sender started with a host's record
// at a rate and bandwidth, and every H.264 unit at the host's callback kept.
#pragma once

#include "api/orvane.h"
#include "codec/video/h264_encoder_control.h"
#include "device/image/frame_pipeline.h"
#include "tests/components/video_quality.h"
#include "tests/engine/sent_video.h"
#include "winport/colour_converter.h"
#include "winport/kernel.h"
#include "winport/media_type.h"
#include "winport/sim/picture_file.h"
#include "winport/sim/world.h"

#include <chrono>
#include <string>
#include <thread>

namespace sent_video_call {

inline wchar_t kCameraName[] = L"Clip Camera";
inline wchar_t kCameraPath[] = L"\\\\?\\sim#clip#0";

struct Call {
    int width = 768, height = 432;  // what the bandwidth chooses: 1280x720 above 384 with the 720p key
    uint32_t bitRate = 300000;      // bit/s, the host's record
    unsigned bandwidth = 300;
    std::string pictures;           // the camera's Y4M file
    size_t units = 60;              // the call lasts until this many units have come
};

// The camera of the world for the call: its one capability shows the file.
inline void SetCameraWorld(const Call& call) {
    winport::sim::World world;
    winport::sim::Camera camera;
    camera.friendlyName = kCameraName;
    camera.devicePath = kCameraPath;
    winport::sim::CameraCapability capability{MEDIASUBTYPE_YUY2, call.width, call.height, 333333, {333333}};
    capability.pictureFile = call.pictures;
    camera.capabilities.push_back(capability);
    world.cameras.push_back(camera);
    winport::sim::SetWorld(world);
}

// The units of one call; empty when it could not start or stalled.
inline video_quality::Units Run(const Call& call) {
    SetCameraWorld(call);
    sent_video::Reset();
    video_quality::Units units;
    if (StartDevCtl(1) != 0 || Orvane_init(1) != 0) return units;
    DeviceSource camera{0, kCameraName, kCameraPath};
    AudioCodecParams audio{};
    audio.codec = 1;
    VideoEncodeParams video = sent_video::SenderRecord(call.bitRate);
    if (SetVideoDeviceSource(&camera) == 0 && Orvane_startSenderStream(&audio, &video, call.bandwidth, 0) == 0 &&
        video.width == call.width) {
        // A loaded machine runs the camera slower, never out of order.
        for (int waited = 0; waited < 120000 && sent_video::UnitCount() < call.units; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Orvane_stopSenderStream(0);
        std::lock_guard<std::mutex> lock(sent_video::g_mutex);
        if (sent_video::g_units.size() >= call.units) units = sent_video::g_units;
    }
    Orvane_uninit();
    StopDevCtl();
    winport::sim::ResetWorld();
    return units;
}

// x264 alone with what the encoder control gives it for the call's record:
// its ES rate, buffer, profile, slices and threads.
inline h264test::StreamSetup AloneSetup(const Call& call) {
    h264test::StreamSetup s;
    s.width = call.width;
    s.height = call.height;
    s.profile = sent_video::SenderRecord(call.bitRate).profile;
    uint32_t payload = 0;
    s.kbps = static_cast<int>(ComputeESRate(call.bitRate / 1000, &payload));
    s.payload = payload;
    s.cpbBits = int64_t{call.bitRate} * 892 / 2000;
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    s.threads = static_cast<int>(system.dwNumberOfProcessors);
    return s;
}

// The picture the encoder is given for the camera's picture n: sent as YUY2,
// through the colour converter to the grabber's RGB24 and the camera's frame
// pipeline, as the call does it.
inline video_quality::Source EncoderInput(const Call& call, video_quality::Source camera) {
    return [call, camera](int64_t n) {
        const int w = call.width, h = call.height;
        const std::vector<uint8_t> i420 = camera(n);
        std::vector<BYTE> yuy2(winport::ImageBytes(MEDIASUBTYPE_YUY2, w, h));
        winport::sim::ConvertI420(i420.data(), w, h, MEDIASUBTYPE_YUY2, yuy2.data(), yuy2.size());
        const int stride = static_cast<int>(winport::ImageBytes(MEDIASUBTYPE_RGB24, w, 1));
        std::vector<BYTE> rgb(size_t(stride) * h);
        winport::ConvertToRgb24(MEDIASUBTYPE_YUY2, yuy2.data(), w, h, rgb.data(), stride);
        FramePathState path;
        MakeFrameBuffers(&path, w, h);
        RunFramePipeline(FrameSource::Camera, &path, rgb.data(), LONG(rgb.size()), nullptr);
        std::vector<uint8_t> out(path.yuvBuffer, path.yuvBuffer + size_t(w) * h * 3 / 2);
        FreeFrameBuffers(&path);
        return out;
    };
}

}  // namespace sent_video_call
