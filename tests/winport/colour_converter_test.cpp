// The colour converter's arithmetic: studio-range BT.601 YUV of known colours
// into RGB24 bitmaps, the top row last, rows padded to 4 bytes; frames with
// padded rows; and the way back to YUV through the image kit, which must give
// the camera's levels back.
#include "libs/imagekit/imagekit.h"
#include "winport/colour_converter.h"
#include "winport/media_type.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

struct Colour {
    const char* name;
    BYTE y, u, v;
    BYTE bgr[3];
};

// BT.601 studio range: 16..235 luma, 128 the neutral chroma.
const Colour kColours[] = {
    {"white", 235, 128, 128, {255, 255, 255}}, {"black", 16, 128, 128, {0, 0, 0}},
    {"red", 81, 90, 240, {0, 0, 255}},         {"green", 145, 54, 34, {0, 255, 0}},
    {"blue", 41, 240, 110, {255, 0, 0}},       {"grey", 126, 128, 128, {128, 128, 128}},
};

constexpr int kWidth = 6, kHeight = 4;
constexpr int kStride = 20;  // 18 bytes of pixels, padded to 4

// A 6x4 frame: the top two rows one colour, the bottom two another.
std::vector<BYTE> Frame(const GUID& subtype, const Colour& top, const Colour& bottom) {
    std::vector<BYTE> frame(winport::ImageBytes(subtype, kWidth, kHeight));
    for (int row = 0; row < kHeight; ++row) {
        const Colour& c = row < 2 ? top : bottom;
        for (int x = 0; x < kWidth; ++x) {
            if (subtype == MEDIASUBTYPE_YUY2) {
                BYTE* p = &frame[static_cast<size_t>(row * kWidth * 2 + x * 2)];
                p[0] = c.y;
                p[1] = x % 2 ? c.v : c.u;
            } else {
                frame[static_cast<size_t>(row * kWidth + x)] = c.y;
                size_t chroma = static_cast<size_t>(row / 2 * (kWidth / 2) + x / 2);
                frame[kWidth * kHeight + chroma] = c.u;
                frame[kWidth * kHeight + kWidth * kHeight / 4 + chroma] = c.v;
            }
        }
    }
    return frame;
}

TEST(ColourConverter, KnownColoursLandInTheirRowsOfTheBitmap) {
    const Colour& black = kColours[1];
    for (const GUID& subtype : {MEDIASUBTYPE_YUY2, MEDIASUBTYPE_I420, MEDIASUBTYPE_IYUV}) {
        for (const Colour& c : kColours) {
            std::vector<BYTE> frame = Frame(subtype, c, black);
            std::vector<BYTE> out(kStride * kHeight, 0xAA);
            ASSERT_TRUE(winport::ConvertToRgb24(subtype, frame.data(), kWidth, kHeight, out.data(), kStride));
            for (int row = 0; row < kHeight; ++row) {
                // Bitmap rows run from the bottom of the picture: the black ones first.
                const BYTE* expected = row < 2 ? black.bgr : c.bgr;
                for (int x = 0; x < kWidth * 3; ++x)
                    EXPECT_LE(std::abs(out[row * kStride + x] - expected[x % 3]), 2)
                        << c.name << ", bitmap row " << row << ", byte " << x;
            }
        }
    }
    std::vector<BYTE> out(kStride * kHeight);
    std::vector<BYTE> frame(kStride * kHeight);
    EXPECT_FALSE(winport::ConvertToRgb24(MEDIASUBTYPE_RGB24, frame.data(), kWidth, kHeight, out.data(), kStride))
        << "not a YUV subtype";
}

// An I420 frame of an odd height: its chroma planes have a row for the last
// picture row too, and a sample of the size the media type gives holds them
// (the last chroma row read past its end before, and the converter refused
// every such sample).
TEST(ColourConverter, AnOddHeightI420FrameFitsItsSampleAndItsLastRowHasItsColour) {
    constexpr int width = 6, height = 5, chromaRows = 3;
    const Colour& red = kColours[2];
    const Colour& blue = kColours[4];
    std::vector<BYTE> frame(winport::ImageBytes(MEDIASUBTYPE_I420, width, height));
    ASSERT_EQ(frame.size(), size_t(width * height + 2 * (width / 2) * chromaRows));
    BYTE* u = frame.data() + width * height;
    BYTE* v = u + (width / 2) * chromaRows;
    for (int row = 0; row < height; ++row) std::fill_n(frame.data() + row * width, width, row < 4 ? red.y : blue.y);
    for (int row = 0; row < chromaRows; ++row) {
        std::fill_n(u + row * (width / 2), width / 2, row < 2 ? red.u : blue.u);
        std::fill_n(v + row * (width / 2), width / 2, row < 2 ? red.v : blue.v);
    }
    const int stride = 20;
    std::vector<BYTE> out(size_t(stride) * height);
    ASSERT_TRUE(winport::ConvertToRgb24(MEDIASUBTYPE_I420, frame.data(), width, height, out.data(), stride));
    for (int x = 0; x < width * 3; ++x) {  // bitmap row 0 is the picture's last
        EXPECT_LE(std::abs(out[size_t(x)] - blue.bgr[x % 3]), 2) << "last row, byte " << x;
        EXPECT_LE(std::abs(out[size_t(stride) * 4 + x] - red.bgr[x % 3]), 2) << "first row, byte " << x;
    }
}

// The same frame with each row padded: the padding is never read as picture.
TEST(ColourConverter, PaddedRowsGiveTheSameBitmap) {
    const Colour& red = kColours[2];
    const Colour& grey = kColours[5];
    for (const GUID& subtype : {MEDIASUBTYPE_YUY2, MEDIASUBTYPE_I420}) {
        const std::vector<BYTE> packed = Frame(subtype, red, grey);
        const bool yuy2 = subtype == MEDIASUBTYPE_YUY2;
        const int rowBytes = yuy2 ? kWidth * 2 : kWidth, padded = rowBytes + 10;
        std::vector<BYTE> frame(size_t(padded) * kHeight * (yuy2 ? 1 : 2), 0xEE);
        for (int row = 0; row < kHeight; ++row)
            std::copy_n(&packed[size_t(row * rowBytes)], rowBytes, &frame[size_t(row * padded)]);
        if (!yuy2)
            for (int row = 0; row < kHeight; ++row)  // the two chroma planes, rows half as long
                std::copy_n(&packed[size_t(kWidth * kHeight + row * kWidth / 2)], kWidth / 2,
                            &frame[size_t(padded * kHeight + row * padded / 2)]);
        std::vector<BYTE> expected(kStride * kHeight), out(kStride * kHeight);
        ASSERT_TRUE(winport::ConvertToRgb24(subtype, packed.data(), kWidth, kHeight, expected.data(), kStride));
        ASSERT_TRUE(winport::ConvertToRgb24(subtype, frame.data(), padded, kWidth, kHeight, out.data(), kStride));
        EXPECT_EQ(out, expected) << (yuy2 ? "YUY2" : "I420");
        EXPECT_FALSE(winport::ConvertToRgb24(subtype, frame.data(), rowBytes - 2, kWidth, kHeight, out.data(), kStride))
            << "rows shorter than the picture";
    }
}

// A converter keeps its strip from frame to frame: frames of other sizes
// after it (wider ones, and heights that end in part of a strip) come out as
// a fresh conversion makes them.
TEST(ColourConverter, AKeptStripGivesTheBitmapsOfFreshConversions) {
    struct Size {
        int width, height;
    };
    winport::Rgb24Strip strip;
    for (Size size : {Size{6, 4}, Size{1280, 40}, Size{64, 20}, Size{1920, 17}, Size{2, 1}}) {
        std::vector<BYTE> frame(size_t(size.width) * 2 * size.height);
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = BYTE(16 + (i * 37 + i / 7) % 224);
        const int stride = (size.width * 3 + 3) / 4 * 4;
        std::vector<BYTE> fresh(size_t(stride) * size.height), kept(fresh.size());
        ASSERT_TRUE(winport::ConvertToRgb24(MEDIASUBTYPE_YUY2, frame.data(), size.width, size.height, fresh.data(),
                                            stride));
        ASSERT_TRUE(winport::ConvertToRgb24(MEDIASUBTYPE_YUY2, frame.data(), 0, size.width, size.height, kept.data(),
                                            stride, &strip));
        EXPECT_EQ(kept, fresh) << size.width << "x" << size.height;
    }
}

// A studio-range picture of smooth colours, all inside the RGB cube, as a
// camera sends it, through the converter to the grabber's B,G,R rows and
// back to planar YUV by the image kit, as the frame pipeline does.
struct RoundTrip {
    double meanError = 0;  // levels, signed
    double psnr = 0;       // dB
};

RoundTrip LumaRoundTrip(const GUID& subtype, int width, int height) {
    std::vector<double> r(size_t(width) * height), g(r.size()), b(r.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t k = size_t(y) * width + x;
            r[k] = 127.5 + 110 * std::sin(x * 0.013 + y * 0.007);
            g[k] = 127.5 + 110 * std::sin(x * 0.005 - y * 0.011 + 1);
            b[k] = 127.5 + 110 * std::sin(x * 0.017 + y * 0.003 + 2);
        }
    auto level = [](double v) { return BYTE(std::lround(v)); };
    std::vector<BYTE> luma(r.size());
    for (size_t k = 0; k < r.size(); ++k) luma[k] = level(16 + (65.481 * r[k] + 128.553 * g[k] + 24.966 * b[k]) / 255);
    auto cb = [&](size_t k) { return level(128 + (-37.797 * r[k] - 74.203 * g[k] + 112 * b[k]) / 255); };
    auto cr = [&](size_t k) { return level(128 + (112 * r[k] - 93.786 * g[k] - 18.214 * b[k]) / 255); };
    std::vector<BYTE> frame(winport::ImageBytes(subtype, width, height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t k = size_t(y) * width + x;
            if (subtype == MEDIASUBTYPE_YUY2) {
                frame[2 * k] = luma[k];
                frame[2 * k + 1] = x % 2 ? cr(k) : cb(k);
            } else {
                frame[k] = luma[k];
                const size_t chroma = size_t(y / 2) * (width / 2) + x / 2;
                frame[size_t(width) * height + chroma] = cb(k);
                frame[size_t(width) * height * 5 / 4 + chroma] = cr(k);
            }
        }
    const int stride = width * 3;
    std::vector<BYTE> bitmap(size_t(stride) * height);
    EXPECT_TRUE(winport::ConvertToRgb24(subtype, frame.data(), width, height, bitmap.data(), stride));
    std::vector<uint8_t> y(luma.size()), u(luma.size() / 4), v(luma.size() / 4);
    uint8_t* const planes[3] = {y.data(), u.data(), v.data()};
    const int steps[3] = {width, width / 2, width / 2};
    // Bottom-up rows, read upright from the last one.
    EXPECT_EQ(imagekit::BGRToYUV420(bitmap.data() + size_t(stride) * (height - 1), -stride, planes, steps,
                                    {width, height}),
              0);
    RoundTrip result;
    double squares = 0;
    for (size_t k = 0; k < luma.size(); ++k) {
        const double error = double(y[k]) - double(luma[k]);
        result.meanError += error;
        squares += error * error;
    }
    result.meanError /= double(luma.size());
    result.psnr = squares == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(luma.size()) / squares);
    return result;
}

TEST(ColourConverter, RoundTripThroughTheImageKitKeepsTheLevels) {
    for (const GUID& subtype : {MEDIASUBTYPE_YUY2, MEDIASUBTYPE_I420}) {
        const RoundTrip trip = LumaRoundTrip(subtype, 320, 240);
        const char* name = subtype == MEDIASUBTYPE_YUY2 ? "YUY2" : "I420";
        EXPECT_LT(std::fabs(trip.meanError), 0.1) << name << ": the round trip is biased";
        EXPECT_GT(trip.psnr, 52.0) << name;
    }
    // Flat greys come back at their own level.
    for (const BYTE grey : {BYTE(16), BYTE(51), BYTE(86), BYTE(126), BYTE(140), BYTE(235)}) {
        const Colour flat{"grey", grey, 128, 128, {}};
        const std::vector<BYTE> frame = Frame(MEDIASUBTYPE_I420, flat, flat);
        std::vector<BYTE> bitmap(kWidth * 3 * kHeight);
        ASSERT_TRUE(winport::ConvertToRgb24(MEDIASUBTYPE_I420, frame.data(), kWidth, kHeight, bitmap.data(), kWidth * 3));
        uint8_t y[kWidth * kHeight], u[kWidth * kHeight / 4], v[kWidth * kHeight / 4];
        uint8_t* const planes[3] = {y, u, v};
        const int steps[3] = {kWidth, kWidth / 2, kWidth / 2};
        ASSERT_EQ(imagekit::BGRToYUV420(bitmap.data(), kWidth * 3, planes, steps, {kWidth, kHeight}), 0);
        for (uint8_t level : y) EXPECT_EQ(level, grey);
    }
}

}  // namespace
