// Shared by the call tests that send video: the host's encoded-video
// callback, and the check that what it received decodes into the source's
// picture put through the same frame pipeline.
#pragma once

#include "api/orvane.h"
#include "components/h264/h264_decoder_core.h"
#include "device/image/frame_pipeline.h"
#include "tests/components/h264_test_stream.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace sent_video {

inline std::mutex g_mutex;
inline std::vector<std::vector<uint8_t>> g_units;
inline std::atomic<bool> g_stopped{false};
inline std::atomic<int> g_unitsAfterStop{0};

inline void Reset() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_units.clear();
    g_stopped = false;
    g_unitsAfterStop = 0;
}

// The host's EncodedVideoCallback: keeps every unit, counts those that come
// once the test has said the sender stopped.
inline int ORVANE_CALL TakeUnit(const void* data, int length) {
    if (g_stopped) ++g_unitsAfterStop;
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto* bytes = static_cast<const uint8_t*>(data);
    g_units.emplace_back(bytes, bytes + length);
    return 0;
}

inline size_t UnitCount() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_units.size();
}

// A sender's video record as a host fills it: 30 fps, baseline profile.
inline VideoEncodeParams SenderRecord(uint32_t bitRate, EncodedVideoCallback onUnit = TakeUnit) {
    VideoEncodeParams video{};
    video.fpsNum = 30;
    video.fpsDen = 1;
    video.bitRate = bitRate;
    video.profile = 66;
    video.level = 31;
    video.onEncodedVideo = onUnit;
    return video;
}

// Decodes every unit received; the decoder holds the last picture.
inline int DecodeAll(H264DecoderCore* decoder) {
    std::vector<std::vector<uint8_t>> units;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        units = g_units;
    }
    int pictures = 0;
    for (const auto& unit : units)
        pictures += decoder->Decode(unit.data(), unit.size()) == H264DecoderCore::Outcome::Picture;
    return pictures;
}

// The luma of one captured RGB24 frame after the frame pipeline at the
// picture's size.
inline std::vector<uint8_t> PipelineLuma(FrameSource source, std::vector<BYTE> frame, int width, int height) {
    FramePathState path;
    MakeFrameBuffers(&path, width, height);
    RunFramePipeline(source, &path, frame.data(), LONG(frame.size()), nullptr);
    std::vector<uint8_t> luma(path.yuvBuffer, path.yuvBuffer + size_t(width) * height);
    FreeFrameBuffers(&path);
    return luma;
}

// The best luma PSNR of the picture against the source's frames 0 to upTo.
inline double BestPsnr(const Yuv420Picture& picture, FrameSource source, int64_t upTo,
                       const std::function<std::vector<BYTE>(int64_t n)>& frame) {
    std::vector<uint8_t> luma(picture.bytes.begin(), picture.bytes.begin() + picture.width * picture.height);
    double best = 0;
    for (int64_t n = 0; n <= upTo; ++n)
        best = std::max(best, h264test::Psnr(luma, PipelineLuma(source, frame(n), picture.width, picture.height)));
    return best;
}

}  // namespace sent_video
