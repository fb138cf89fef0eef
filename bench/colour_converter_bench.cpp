// The camera's colour converter against libyuv's own conversion of the same
// frame, alternately in one run: a 1280x720 YUY2 or I420 frame to the
// bottom-up B,G,R rows that the camera's RGB24 grabber takes. By hand: YUY2
// through libyuv's YUY2ToARGB then ARGBToRGB24 (libyuv has no direct call)
// sixteen rows at a time, so that the 32-bit rows stay in the cache, each
// strip written bottom-up (a negative height); I420 through I420ToRGB24
// reading the frame from its last row. The I420 case makes the engine's own
// call: it is the control, which shows the benchmark's noise.
#include "bench/take_turns.h"
#include "winport/colour_converter.h"
#include "winport/media_type.h"

#include <libyuv.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

constexpr int kWidth = 1280, kHeight = 720;

std::vector<BYTE> Frame(const GUID& subtype, int phase) {
    std::vector<BYTE> frame(winport::ImageBytes(subtype, kWidth, kHeight));
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = BYTE(16 + (i * 7 + size_t(phase) * 13) % 220);
    return frame;
}

void ConverterAgainstLibyuv(benchmark::State& state, const GUID& subtype) {
    std::vector<std::vector<BYTE>> frames;
    for (int i = 0; i < 4; ++i) frames.push_back(Frame(subtype, i));
    const int stride = kWidth * 3;
    std::vector<BYTE> engineOut(size_t(stride) * kHeight), byHandOut(engineOut.size());
    constexpr int kStripRows = 16;
    std::vector<BYTE> strip(size_t(kWidth) * 4 * kStripRows);
    const BYTE* frame = frames[0].data();
    winport::Rgb24Strip engineStrip;  // kept from frame to frame, as the filter keeps its own
    auto engine = [&] {
        if (!winport::ConvertToRgb24(subtype, frame, 0, kWidth, kHeight, engineOut.data(), stride, &engineStrip))
            state.SkipWithError("the converter refused the frame");
    };
    auto byHand = [&] {
        if (subtype == MEDIASUBTYPE_YUY2) {
            for (int top = 0; top < kHeight; top += kStripRows) {
                const int rows = std::min(kStripRows, kHeight - top);
                libyuv::YUY2ToARGB(frame + size_t(top) * kWidth * 2, kWidth * 2, strip.data(), kWidth * 4, kWidth,
                                   rows);
                libyuv::ARGBToRGB24(strip.data(), kWidth * 4, byHandOut.data() + size_t(kHeight - top - rows) * stride,
                                    stride, kWidth, -rows);
            }
        } else {
            const BYTE* u = frame + kWidth * kHeight;
            libyuv::I420ToRGB24(frame, kWidth, u, kWidth / 2, u + kWidth * kHeight / 4, kWidth / 2, byHandOut.data(),
                                stride, kWidth, -kHeight);
        }
    };
    engine();
    byHand();
    if (engineOut != byHandOut) state.SkipWithError("the two sides made different pictures");
    double engineUs = 0, byHandUs = 0;
    size_t next = 0;
    TakeTurns(state, engine, byHand, &engineUs, &byHandUs, [&] {
        frame = frames[next].data();
        next = (next + 1) % frames.size();
    });
    state.counters["engine_us"] = engineUs / double(state.iterations());
    state.counters["by_hand_us"] = byHandUs / double(state.iterations());
}

}  // namespace

BENCHMARK_CAPTURE(ConverterAgainstLibyuv, YUY2_1280x720, MEDIASUBTYPE_YUY2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ConverterAgainstLibyuv, I420_1280x720, MEDIASUBTYPE_I420)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
