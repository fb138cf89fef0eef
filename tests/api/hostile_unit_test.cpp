// A hostile far end: liborvane.so loaded with dlopen and its receiver started
// as a host starts it, then access units whose sequence parameters declare
// pictures far beyond any received size handed to Orvane_decodeVideo and
// Orvane_decodeVideoSub among the units of a real stream. Each run is a child
// process of its own with a log file of its own, and must end normally.
#include "api/orvane.h"
#include "tests/codec/decoded_video.h"
#include "tests/components/sequence_parameters_writer.h"
#include "winport/orvane_window.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using decoded_video::Unit;

template <class F>
F Export(void* library, const char* name) {
    return reinterpret_cast<F>(dlsym(library, name));
}
#define EXPORT_OF(library, name) Export<decltype(&::name)>(library, #name)

// A step of the child that must hold: it says which one did not and fails.
#define REQUIRE(condition) \
    if (!(condition)) return std::fprintf(stderr, "%d: failed: %s\n", __LINE__, #condition), false

bool ShowsPicture(HWND window) {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels(size_t(OrvaneWindow_ReadPixels(window, nullptr, 0, nullptr, nullptr)));
    OrvaneWindow_ReadPixels(window, pixels.data(), long(pixels.size()), &width, &height);
    for (uint32_t pixel : pixels)
        if (pixel & 0xFFFFFF) return true;
    return false;
}

size_t LinesWith(const std::string& path, const std::string& text) {
    std::ifstream log(path);
    size_t count = 0;
    for (std::string line; std::getline(log, line);) count += line.find(text) != std::string::npos;
    return count;
}

// Per stream: the real stream, three hostile units, the real stream again from
// its IDR, one hostile unit. Each hostile unit is refused with the decode's
// failure result, one line stands for each run of them, the stream decodes
// again after them, and libavcodec never decodes a hostile picture.
bool RefusesWhatNoReceivedSizeNeeds(const std::vector<Unit>& stream, const Unit& hostile) {
    const std::string log = ::testing::TempDir() + "hostile_unit_" + std::to_string(getpid()) + ".log";
    std::remove(log.c_str());
    setenv("ORVANE_LOG", log.c_str(), 1);
    void* library = dlopen(ORVANE_SO_PATH, RTLD_NOW | RTLD_LOCAL);
    REQUIRE(library);
    REQUIRE(EXPORT_OF(library, StartDevCtl)(1) == 0 && EXPORT_OF(library, Orvane_init)(1) == 0);
    HWND windows[2] = {OrvaneWindow_Create(320, 180), OrvaneWindow_Create(320, 180)};
    EXPORT_OF(library, SetRenderWindowParent)(windows[0]);
    EXPORT_OF(library, SetRenderWindowParentSub)(windows[1]);
    AudioCodecParams audio{};
    int videoRecord = 0, subRecord = 0;
    REQUIRE(EXPORT_OF(library, Orvane_startReceiverStreamDual)(0, &audio, 1, &videoRecord, 1, &subRecord) == 0);

    for (auto decode : {EXPORT_OF(library, Orvane_decodeVideo), EXPORT_OF(library, Orvane_decodeVideoSub)}) {
        for (const Unit& unit : stream) REQUIRE(decode(unit.data(), int(unit.size())) == 0);
        for (int i = 0; i < 3; ++i) REQUIRE(decode(hostile.data(), int(hostile.size())) == int(ORVANE_DECODE_FAILED));
        for (const Unit& unit : stream) REQUIRE(decode(unit.data(), int(unit.size())) == 0);
        REQUIRE(decode(hostile.data(), int(hostile.size())) == int(ORVANE_DECODE_FAILED));
    }
    MediaStatistics stats{};
    REQUIRE(EXPORT_OF(library, Orvane_getStatistics)(&stats) == 0);
    REQUIRE(stats.mainWidth == 320 && stats.mainHeight == 180);
    REQUIRE(stats.subWidth == 320 && stats.subHeight == 180);
    REQUIRE(ShowsPicture(windows[0]) && ShowsPicture(windows[1]));
    REQUIRE(EXPORT_OF(library, Orvane_stopReceiverStreamDual)(0, 1, 1) == 0);
    EXPORT_OF(library, Orvane_uninit)();
    EXPORT_OF(library, StopDevCtl)();
    dlclose(library);
    OrvaneWindow_Destroy(windows[0]);
    OrvaneWindow_Destroy(windows[1]);

    // Two runs on each stream.
    REQUIRE(LinesWith(log, "[H264DEC] refused: a sequence parameter set declares 2048x444 macroblocks") == 4);
    REQUIRE(LinesWith(log, "CodecCont_decodeVideo: DecodeFrame returned 0xE0000001 (3).") == 1);
    REQUIRE(LinesWith(log, "CodecCont_decodeVideoSub: DecodeFrame returned 0xE0000001 (3).") == 1);
    REQUIRE(LinesWith(log, "concealing") == 0);
    std::remove(log.c_str());
    return true;
}

TEST(HostileUnit, APictureBeyondAnyReceivedSizeIsRefusedBeforeItIsDecoded) {
    const std::vector<Unit> stream = decoded_video::EncodeStream(320, 180, 4);
    ASSERT_EQ(stream.size(), 4u);
    // 32768x7104 in place of the stream's own 320x180.
    const Unit hostile = h264test::WithSequenceParameterSet(
        stream[0], h264test::SequenceParameterSet({.widthMbs = 2048, .heightMapUnits = 444}));
    EXPECT_EXIT({ std::exit(RefusesWhatNoReceivedSizeNeeds(stream, hostile) ? 0 : 1); },
                ::testing::ExitedWithCode(0), "");
}

}  // namespace
