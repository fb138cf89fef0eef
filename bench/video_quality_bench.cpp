// The sent video's quality, per picture size and rate, on the simulated
// camera's test pattern and on a panned photograph with sensor-like noise:
// calls made through the exports as a host makes them, every unit decoded
// and matched by the number each picture shows to the picture the camera
// showed, beside x264 alone set up as the encoder control sets it, coding
// the same pictures to the same bytes. Each figure is the median of three
// calls, each call a stretch of the clip of its own (the camera's file
// starts 1000 pictures on from the last call's), so that the three are
// three calls, not one call thrice. Printed as a table; no timing.
//
//   video_quality_bench [--pictures N] [--calls N (1-4)] [--size WxH] [--source pattern|photo] [--rate KBPS]
//
// The last three keep only the rows of that size, source or asked rate.
//
// Columns: kbit/s sent; luma PSNR and SSIM of the engine and of x264 alone
// and their differences; pictures grey or broken (no readable number) and
// frozen (the number did not move on); and on the pattern the largest error,
// in levels of red, green or blue, of a bar's mean colour after decoding as
// the stream's colour description says, for the engine and for x264 alone. Then what the camera's colour round
// trip costs: the luma PSNR of the picture the encoder is given (YUY2 through
// the grabber's RGB24 and the frame pipeline) against the camera's, and x264
// alone coding those given pictures to the same bytes, scored against the
// camera's pictures like the engine: the engine's own part of the difference.
// Last, the least and largest SSIM difference of a single call: at the
// least rates x264 alone moves by more than the medians' difference between
// stretches, and from a picture changed by a level.
#include "components/component_classes.h"
#include "components/h264_encoder_interfaces.h"
#include "engine/module.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "tests/engine/sent_video_call.h"
#include "tests/support/scoped_work_dir.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using video_quality::Score;
using video_quality::Units;

struct Size {
    int width, height;
    unsigned leastBandwidth;  // the least bandwidth that chooses this size
};

constexpr Size kSizes[] = {{768, 432, 1}, {1280, 720, 385}};
constexpr uint32_t kRates[] = {300, 600, 1200};

// The least rate a host can ask for that the size carries: its ES rate is
// the encoder's least for the size.
uint32_t LeastHostRateKbps(const Size& size) {
    const uint32_t least = LeastRateKbps(uint32_t(size.width), uint32_t(size.height));
    uint32_t payload = 0;
    uint32_t kbps = least;
    while (ComputeESRate(kbps, &payload) < least) ++kbps;
    return kbps;
}

// The largest error of a bar's mean colour over the flat parts of every
// picture, in levels: what a wrong matrix or range shows as a hue shift.
int BarColourError(const std::vector<video_quality::Decoded>& pictures, const Score& score) {
    std::array<std::array<double, 3>, 8> sum{};
    std::array<std::array<double, 3>, 8> drawn{};
    std::array<int, 8> count{};
    size_t read = 0;
    for (const video_quality::Decoded& d : pictures) {
        if (camera_clip::ReadCounter(d.i420.data(), d.width) < 0 || read >= score.numbers.size()) continue;
        const int64_t n = score.numbers[read++];
        const std::vector<uint8_t> rgb = video_quality::ToRgb(d);
        for (int y = 2 * camera_clip::kBlock + 8; y < d.height - 8; y += 4)
            for (int x = 8; x < d.width - 8; x += 4) {
                BYTE bgr[3], around[3];
                winport::sim::TestPatternColour(d.width, d.height, n, x, y, bgr);
                bool flat = true;
                for (auto [dx, dy] : {std::pair{-8, 0}, {8, 0}, {0, -8}, {0, 8}}) {
                    winport::sim::TestPatternColour(d.width, d.height, n, x + dx, y + dy, around);
                    flat = flat && std::equal(bgr, bgr + 3, around);
                }
                const int bar = int((x + n * 8) % d.width * 8 / d.width);
                if (!flat || (bgr[0] == 0 && bgr[1] == 0 && bgr[2] == 0)) continue;  // the square
                ++count[size_t(bar)];
                for (int k = 0; k < 3; ++k) {
                    sum[size_t(bar)][size_t(k)] += rgb[(size_t(y) * d.width + x) * 3 + size_t(k)];
                    drawn[size_t(bar)][size_t(k)] = bgr[2 - k];
                }
            }
    }
    double worst = 0;
    for (size_t bar = 0; bar < 8; ++bar)
        for (size_t k = 0; k < 3 && count[bar]; ++k)
            worst = std::max(worst, std::abs(sum[bar][k] / count[bar] - drawn[bar][k]));
    return int(std::lround(worst));
}

// Each call's stretch of the clip starts this many pictures after the last.
constexpr int kCallPictures = 1000;

std::string CallFile(int call) { return "clip-" + std::to_string(call) + ".y4m"; }

struct Row {
    double kbps = 0, psnr = 0, ssim = 0, alonePsnr = 0, aloneSsim = 0, inputPsnr = 0, inputSsim = 0, roundTrip = 0;
    double leastSsimDiff = 0, mostSsimDiff = 0;
    int grey = 0, frozen = 0, colour = -1, aloneColour = -1;
};

template <class T>
T Median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

Row Measure(sent_video_call::Call call, const video_quality::Source& source, bool pattern, int calls) {
    std::vector<Row> rows;
    for (int i = 0; i < calls; ++i) {
        call.pictures = CallFile(i);
        const Units units = sent_video_call::Run(call);
        if (units.empty()) continue;
        const std::vector<video_quality::Decoded> pictures = video_quality::Decode(units);
        const Score engine = video_quality::Compare(pictures, source);
        const Units alone = video_quality::EncodeAloneAtBytes(sent_video_call::AloneSetup(call), source, engine.numbers,
                                                              video_quality::Bytes(units));
        const std::vector<video_quality::Decoded> alonePictures = video_quality::Decode(alone);
        const Score reference = video_quality::Compare(alonePictures, source);
        // x264 alone on what the encoder was given, scored against the camera's pictures.
        const video_quality::Source input = sent_video_call::EncoderInput(call, source);
        const Score fromInput = video_quality::Compare(
            video_quality::Decode(video_quality::EncodeAloneAtBytes(sent_video_call::AloneSetup(call), input, engine.numbers,
                                                                    video_quality::Bytes(units))),
            source);
        Row r;
        r.inputPsnr = fromInput.psnr;
        r.inputSsim = fromInput.ssim;
        const std::vector<uint8_t> camera = source(0), given = input(0);
        r.roundTrip = video_quality::LumaPsnr(camera.data(), given.data(), size_t(call.width) * call.height);
        r.kbps = video_quality::Bytes(units) * 8.0 / 1000.0 / (double(units.size()) / 30.0);
        r.psnr = engine.psnr;
        r.ssim = engine.ssim;
        r.alonePsnr = reference.psnr;
        r.aloneSsim = reference.ssim;
        r.grey = engine.unreadable + (engine.pictures < int(units.size()) ? int(units.size()) - engine.pictures : 0);
        r.frozen = engine.stuck;
        if (pattern) r.colour = BarColourError(pictures, engine), r.aloneColour = BarColourError(alonePictures, reference);
        rows.push_back(r);
    }
    Row m;
    if (rows.empty()) return m;
    auto median = [&](auto field) {
        std::vector<double> v;
        for (const Row& r : rows) v.push_back(double(r.*field));
        return Median(v);
    };
    m.kbps = median(&Row::kbps);
    m.psnr = median(&Row::psnr);
    m.ssim = median(&Row::ssim);
    m.alonePsnr = median(&Row::alonePsnr);
    m.aloneSsim = median(&Row::aloneSsim);
    m.inputPsnr = median(&Row::inputPsnr);
    m.inputSsim = median(&Row::inputSsim);
    m.roundTrip = median(&Row::roundTrip);
    m.leastSsimDiff = m.mostSsimDiff = rows[0].ssim - rows[0].aloneSsim;
    for (const Row& r : rows) {
        m.grey = std::max(m.grey, r.grey), m.frozen = std::max(m.frozen, r.frozen);
        m.leastSsimDiff = std::min(m.leastSsimDiff, r.ssim - r.aloneSsim);
        m.mostSsimDiff = std::max(m.mostSsimDiff, r.ssim - r.aloneSsim);
    }
    m.colour = int(median(&Row::colour));
    m.aloneColour = int(median(&Row::aloneColour));
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    int pictures = 90, calls = 3;
    std::string onlySize, onlySource;
    uint32_t onlyRate = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--pictures")) pictures = std::clamp(std::atoi(argv[i + 1]), 10, 900);
        // The pictures' 12-bit numbers hold four stretches.
        if (!std::strcmp(argv[i], "--calls")) calls = std::clamp(std::atoi(argv[i + 1]), 1, 4);
        if (!std::strcmp(argv[i], "--size")) onlySize = argv[i + 1];
        if (!std::strcmp(argv[i], "--source")) onlySource = argv[i + 1];
        if (!std::strcmp(argv[i], "--rate")) onlyRate = uint32_t(std::atoi(argv[i + 1]));
    }
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
    RegisterComponentClasses();
    CoInitialize(nullptr);
    hostdb::ClearAllSettings();
    hostdb::SetSetting("//GUI/Zelvo720p", "1");
    ScopedWorkDir dir;
    hostdb::LogCapture quiet;
    const camera_clip::Rgb photo = camera_clip::LoadPng(camera_clip::kPhoto);

    std::printf("%-9s %-7s %6s %7s | %7s %7s %6s | %7s %7s %7s | %4s %6s %6s %5s | %6s %7s %7s | %7s %7s\n", "size", "source",
                "asked", "sent", "PSNR", "alone", "diff", "SSIM", "alone", "diff", "grey", "frozen", "colour", "alone", "trip",
                "inPSNR", "inSSIM", "least", "most");
    for (const Size& size : kSizes) {
        if (!onlySize.empty() && onlySize != std::to_string(size.width) + "x" + std::to_string(size.height)) continue;
        for (const bool pattern : {true, false}) {
            if (!onlySource.empty() && onlySource != (pattern ? "pattern" : "photo")) continue;
            std::unique_ptr<camera_clip::NaturalClip> clip;
            if (!pattern) {
                clip = std::make_unique<camera_clip::NaturalClip>(photo, size.width, size.height);
                if (!clip->Valid()) {
                    std::printf("the photograph %s (python3-skimage) is missing\n", camera_clip::kPhoto);
                    continue;
                }
            }
            const video_quality::Source source = [&](int64_t n) {
                return clip ? clip->Picture(n) : camera_clip::PatternPicture(size.width, size.height, n);
            };
            for (int i = 0; i < calls; ++i) {
                std::vector<std::vector<uint8_t>> frames;
                for (int n = 0; n < pictures + 30; ++n) frames.push_back(source(int64_t(i) * kCallPictures + n));
                if (!camera_clip::WriteY4m(CallFile(i), size.width, size.height, frames)) return 1;
            }

            std::vector<uint32_t> rates = {LeastHostRateKbps(size)};
            if (size.leastBandwidth > 1) rates.push_back(size.leastBandwidth);
            rates.insert(rates.end(), std::begin(kRates), std::end(kRates));
            for (uint32_t kbps : rates) {
                if (onlyRate && kbps != onlyRate) continue;
                sent_video_call::Call call{size.width, size.height, kbps * 1000, std::max(size.leastBandwidth, kbps),
                                           "", size_t(pictures)};
                if (size.width == 768) call.bandwidth = std::min(call.bandwidth, 384u);
                const Row r = Measure(call, source, pattern, calls);
                std::printf(
                    "%4dx%-4d %-7s %6u %7.0f | %7.2f %7.2f %+6.2f | %7.4f %7.4f %+7.4f | %4d %6d %6s %5s | %6.2f %7.2f %7.4f | "
                    "%+7.4f %+7.4f\n",
                    size.width, size.height, pattern ? "pattern" : "photo", kbps, r.kbps, r.psnr, r.alonePsnr,
                    r.psnr - r.alonePsnr, r.ssim, r.aloneSsim, r.ssim - r.aloneSsim, r.grey, r.frozen,
                    r.colour < 0 ? "-" : std::to_string(r.colour).c_str(),
                    r.aloneColour < 0 ? "-" : std::to_string(r.aloneColour).c_str(), r.roundTrip, r.inputPsnr, r.inputSsim,
                    r.leastSsimDiff, r.mostSsimDiff);
                std::fflush(stdout);
            }
        }
    }
    CoUninitialize();
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
    return 0;
}
