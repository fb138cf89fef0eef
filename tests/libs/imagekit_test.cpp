/*
 * Checks the image kit on small pictures of three bytes a pixel whose results can be worked out by
 * hand. TestImage owns a picture and its row step; Resizer takes one interpolation through its
 * whole sequence: ask for sizes, allocate, initialise the plan, allocate the work buffer, run,
 * release. Tests fill a source, run a call, and compare pixels, the padding after each row, or the
 * status of a refused call. Injected failures are state of the kit itself, so the test that sets
 * them also clears them.
 */
#include "libs/imagekit/imagekit.h"
#include "libs/imagekit/imagekit_test_api.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

using imagekit::Size;

// Frees what either AllocImage or AllocBytes returned. unique_ptr calls it only for a non-null
// pointer, so a refused allocation needs no special case.
struct ImageDeleter {
    void operator()(uint8_t* p) const { imagekit::Free(p); }
};
using Image = std::unique_ptr<uint8_t, ImageDeleter>;

// A kit image filled with one colour (bytes b, g, r).
struct TestImage {
    // Allocates without setting any pixel; a test that looks at the picture fills it first.
    TestImage(int w, int h) : width(w), height(h), pixels(imagekit::AllocImage(w, h, &step)) {}
    // Rows are step bytes apart, not width * 3: at width 5, pixel (0, 1) lies at byte 64, not 15.
    uint8_t* Pixel(int x, int y) { return pixels.get() + y * step + x * 3; }
    int width;
    int height;
    // Must stay declared before pixels. Members are initialised in this order, and AllocImage
    // writes the step while pixels is being initialised; declared after it, step would be set back
    // to 0.
    int step = 0;
    Image pixels;
};

// Holds everything one resize needs, from plan to work buffer. The constructor leaves the outcome
// in status, so a test can also look at a refused initialisation; Run is for a Resizer whose
// status is 0.
struct Resizer {
    Resizer(int level, Size src, Size dst) : dst(dst) {
        int planBytes = 0, initBytes = 0;
        // The kit names the sizes and the caller allocates, so this has to come before both
        // allocations.
        EXPECT_EQ(imagekit::GetResizeSize(src, dst, level, 0, &planBytes, &initBytes), 0);
        plan.reset(imagekit::AllocBytes(planBytes));
        init.reset(imagekit::AllocBytes(initBytes));
        // The plan lives inside the bytes owned by the plan member, which must therefore outlast
        // each use of this pointer.
        auto* s = reinterpret_cast<imagekit::ResizePlan*>(plan.get());
        switch (level) {
            case imagekit::kNearest: status = imagekit::InitResizeNearest(src, dst, s); break;
            case imagekit::kLinear: status = imagekit::InitResizeLinear(src, dst, s); break;
            case imagekit::kCubic: status = imagekit::InitResizeCubic(src, dst, 3.0f, 3.0f, s, init.get()); break;
            case imagekit::kSuper: status = imagekit::InitResizeSuper(src, dst, s); break;
            default: status = imagekit::InitResizeLanczos(src, dst, 3, s, init.get()); break;
        }
        // The parameter hides the member of the same name, hence this->. Run picks its resize call
        // by this value, which must match the Init call above.
        this->level = level;
        int bufferBytes = 0;
        // The work buffer's size is read from the plan, so it is asked for only after a successful
        // initialisation. Otherwise work stays null.
        if (status == 0 && imagekit::GetResizeBufferSize(Plan(), dst, 3, &bufferBytes) == 0)
            work.reset(imagekit::AllocBytes(bufferBytes));
    }
    // The plan is released while its bytes still exist: the destructor's body runs before the
    // members free their memory.
    ~Resizer() { imagekit::ReleaseResizePlan(Plan()); }
    imagekit::ResizePlan* Plan() { return reinterpret_cast<imagekit::ResizePlan*>(plan.get()); }

    // Resizes the whole picture in one call, with the origin at 0,0 and the full destination size.
    // Nearest and super take no border argument; the other three replicate the edge.
    int Run(TestImage& from, TestImage& to) {
        const imagekit::Point origin{0, 0};
        const auto border = imagekit::kBorderReplicate;
        switch (level) {
            case imagekit::kNearest:
                return imagekit::ResizeNearest(from.pixels.get(), from.step, to.pixels.get(), to.step, origin, dst,
                                               Plan(), work.get());
            case imagekit::kLinear:
                return imagekit::ResizeLinear(from.pixels.get(), from.step, to.pixels.get(), to.step, origin, dst,
                                              border, Plan(), work.get());
            case imagekit::kCubic:
                return imagekit::ResizeCubic(from.pixels.get(), from.step, to.pixels.get(), to.step, origin, dst,
                                             border, Plan(), work.get());
            case imagekit::kSuper:
                return imagekit::ResizeSuper(from.pixels.get(), from.step, to.pixels.get(), to.step, origin, dst,
                                             Plan(), work.get());
            default:
                return imagekit::ResizeLanczos(from.pixels.get(), from.step, to.pixels.get(), to.step, origin, dst,
                                               border, Plan(), work.get());
        }
    }

    int level;
    Size dst;
    int status = -1;
    Image plan;
    Image init;
    Image work;
};

TEST(ImageKit, ImageRowStepIsThreeBytesAPixelRaisedToSixtyFour) {
    // Each step is width * 3 raised to a multiple of 64. Width 21 gives 63 and so 64, width 22
    // gives 66 and so 128, and 640 gives 1920, already 30 * 64, which stays.
    struct Case {
        int width;
        int step;
    } cases[] = {{1, 64}, {21, 64}, {22, 128}, {640, 1920}, {768, 2304}, {800, 2432}, {853, 2560},
                 {1280, 3840}, {1366, 4160}, {1820, 5504}};
    for (const Case& c : cases) {
        int step = -1;
        Image image(imagekit::AllocImage(c.width, 3, &step));
        ASSERT_TRUE(image) << c.width;
        EXPECT_EQ(step, c.step) << c.width;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(image.get()) % 64, 0u);
    }
    int step = 7;
    EXPECT_EQ(imagekit::AllocImage(0, 10, &step), nullptr);
    EXPECT_EQ(imagekit::AllocImage(10, -1, &step), nullptr);
    // A refused size leaves the caller's step as it was.
    EXPECT_EQ(step, 7);
}

TEST(ImageKit, FillCopyAndMirrorStayInsideTheirRows) {
    TestImage a(5, 4), b(5, 4);
    // The whole allocation is marked, padding included, so that a write beyond a row's 15 picture
    // bytes can be seen.
    std::fill(a.pixels.get(), a.pixels.get() + a.step * 4, 0xEE);
    std::fill(b.pixels.get(), b.pixels.get() + b.step * 4, 0xEE);
    const uint8_t colour[3] = {1, 2, 3};
    ASSERT_EQ(imagekit::Fill(colour, a.pixels.get(), a.step, {5, 4}), 0);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(a.Pixel(x, y)[0], 1);
            EXPECT_EQ(a.Pixel(x, y)[2], 3);
        }
        // Five pixels take bytes 0 to 14, so byte 15 is the first of the padding.
        EXPECT_EQ(a.pixels.get()[y * a.step + 15], 0xEE) << "padding of row " << y;
        a.Pixel(0, y)[0] = uint8_t(10 + y);  // mark each row
    }
    ASSERT_EQ(imagekit::MirrorHorizontalAxis(a.pixels.get(), a.step, b.pixels.get(), b.step, {5, 4}), 0);
    // The rows were marked 10 to 13 from the top; turned upside down, row 0 holds 13 and row 3
    // holds 10.
    for (int y = 0; y < 4; ++y) EXPECT_EQ(b.Pixel(0, y)[0], 10 + (3 - y));
    EXPECT_EQ(b.pixels.get()[15], 0xEE);

    // The source rows are packed 15 bytes apart and the destination's are 64, so the copy must
    // advance each side by its own step.
    std::vector<uint8_t> packed(5 * 4 * 3, 9);
    ASSERT_EQ(imagekit::Copy(packed.data(), 15, b.pixels.get(), b.step, {5, 4}), 0);
    EXPECT_EQ(b.Pixel(4, 3)[2], 9);
    EXPECT_EQ(b.pixels.get()[3 * b.step + 15], 0xEE);
}

TEST(ImageKit, RefusesNullPointersBadSizesAndShortSteps) {
    TestImage a(4, 4);
    const uint8_t black[3] = {0, 0, 0};
    EXPECT_EQ(imagekit::Fill(black, nullptr, 64, {4, 4}), imagekit::kNullPointer);
    EXPECT_EQ(imagekit::Fill(black, a.pixels.get(), a.step, {0, 4}), imagekit::kSizeError);
    // Four pixels need 12 bytes a row; 11 is the largest step that is too short.
    EXPECT_EQ(imagekit::Copy(a.pixels.get(), 11, a.pixels.get(), a.step, {4, 4}), imagekit::kStepError);
    // The step of 0 is wrong as well, but the null pointer decides the answer.
    EXPECT_EQ(imagekit::MirrorHorizontalAxis(a.pixels.get(), a.step, nullptr, 0, {4, 4}), imagekit::kNullPointer);
}

// A flat picture stays flat in every interpolation, enlarged or reduced: the
// filters replicate the edge (no black taps from outside) and never mix the
// three bytes of a pixel.
TEST(ImageKit, EveryResizeKeepsAFlatColourExactly) {
    struct Case {
        int level;
        Size src;
        Size dst;
    } cases[] = {
        {imagekit::kNearest, {7, 5}, {23, 13}},  {imagekit::kNearest, {40, 30}, {9, 7}},
        {imagekit::kLinear, {7, 5}, {23, 13}},   {imagekit::kLinear, {40, 30}, {9, 7}},
        {imagekit::kCubic, {7, 5}, {23, 13}},    {imagekit::kCubic, {40, 30}, {9, 7}},
        {imagekit::kLanczos, {7, 5}, {23, 13}},  {imagekit::kLanczos, {40, 30}, {9, 7}},
        {imagekit::kSuper, {40, 30}, {9, 7}},    {imagekit::kSuper, {1280, 720}, {768, 432}},
    };
    // Three different values, so that a filter mixing bytes of a pixel changes at least one; at
    // 255 there is no room for a sum that rounds upwards past a byte.
    const uint8_t colour[3] = {20, 200, 255};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " " << c.src.width << "x" << c.src.height << " to "
                                        << c.dst.width << "x" << c.dst.height);
        TestImage from(c.src.width, c.src.height), to(c.dst.width, c.dst.height);
        ASSERT_EQ(imagekit::Fill(colour, from.pixels.get(), from.step, c.src), 0);
        Resizer resizer(c.level, c.src, c.dst);
        ASSERT_EQ(resizer.status, 0);
        ASSERT_TRUE(resizer.work);
        ASSERT_EQ(resizer.Run(from, to), 0);
        // Wrong bytes are counted and checked once, so a broken filter gives one failure for a
        // case instead of up to 995328 for the 768x432 picture.
        int wrong = 0;
        for (int y = 0; y < c.dst.height; ++y)
            for (int x = 0; x < c.dst.width; ++x)
                for (int k = 0; k < 3; ++k) wrong += to.Pixel(x, y)[k] != colour[k];
        EXPECT_EQ(wrong, 0);
    }
}

// Edge replication: enlarging a picture whose left column is bright, the
// output's left columns (which map left of the first pixel's centre) are that
// column exactly, and no tap reaches outside.
TEST(ImageKit, LinearEnlargementReplicatesTheEdge) {
    TestImage from(4, 2), to(16, 8);
    const uint8_t dark[3] = {50, 50, 50};
    ASSERT_EQ(imagekit::Fill(dark, from.pixels.get(), from.step, {4, 2}), 0);
    for (int y = 0; y < 2; ++y) std::fill(from.Pixel(0, y), from.Pixel(0, y) + 3, 200);
    Resizer resizer(imagekit::kLinear, {4, 2}, {16, 8});
    ASSERT_EQ(resizer.Run(from, to), 0);
    for (int y = 0; y < 8; ++y) {
        // Output column x maps to (x + 0.5) / 4 - 0.5 in the source: column 0 to -0.375 and column
        // 1 to -0.125, both left of the first centre. Column 15 maps to 3.375, right of the last
        // centre at 3, and so keeps the dark value.
        EXPECT_EQ(to.Pixel(0, y)[0], 200) << y;
        EXPECT_EQ(to.Pixel(1, y)[0], 200) << y;
        EXPECT_EQ(to.Pixel(15, y)[1], 50) << y;
    }
}

TEST(ImageKit, SuperSamplingAveragesAreasAndOnlyShrinks) {
    TestImage from(4, 2), to(2, 1);
    // Columns 0..3 of both rows: 10, 30, 100, 200.
    const uint8_t values[4] = {10, 30, 100, 200};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) std::fill(from.Pixel(x, y), from.Pixel(x, y) + 3, values[x]);
    Resizer resizer(imagekit::kSuper, {4, 2}, {2, 1});
    ASSERT_EQ(resizer.Run(from, to), 0);
    // Each output pixel covers two columns by two rows: (10 + 30 + 10 + 30) / 4 = 20, and (100 +
    // 200 + 100 + 200) / 4 = 150.
    EXPECT_EQ(to.Pixel(0, 0)[0], 20);
    EXPECT_EQ(to.Pixel(1, 0)[2], 150);

    // Only the width grows here, and that is enough for a refusal. The size query still succeeds,
    // as the constructor expects; the initialisation is what fails.
    Resizer enlarging(imagekit::kSuper, {4, 2}, {8, 2});
    EXPECT_NE(enlarging.status, 0);
}

TEST(ImageKit, APlanServesOnlyItsOwnInterpolationAndSize) {
    TestImage from(8, 8), to(4, 4);
    Resizer nearest(imagekit::kNearest, {8, 8}, {4, 4});
    const imagekit::Point origin{0, 0};
    EXPECT_EQ(imagekit::ResizeLinear(from.pixels.get(), from.step, to.pixels.get(), to.step, origin, {4, 4},
                                     imagekit::kBorderReplicate, nearest.Plan(), nearest.work.get()),
              imagekit::kContextError);
    // A size of 4x2 would fit inside the planned 4x4 but is refused too, as is the full size moved
    // one pixel to the right.
    EXPECT_EQ(imagekit::ResizeNearest(from.pixels.get(), from.step, to.pixels.get(), to.step, origin, {4, 2},
                                      nearest.Plan(), nearest.work.get()),
              imagekit::kSizeError);
    EXPECT_EQ(imagekit::ResizeNearest(from.pixels.get(), from.step, to.pixels.get(), to.step, {1, 0}, {4, 4},
                                      nearest.Plan(), nearest.work.get()),
              imagekit::kSizeError);
    int planBytes = 0, initBytes = 0;
    EXPECT_NE(imagekit::GetResizeSize({8, 8}, {4, 4}, imagekit::kLinear, 1, &planBytes, &initBytes), 0);
    EXPECT_NE(imagekit::GetResizeSize({0, 8}, {4, 4}, imagekit::kLinear, 0, &planBytes, &initBytes), 0);
    // Plan, sizes and pictures are all right in this call, so the missing work buffer alone causes
    // the refusal.
    EXPECT_EQ(imagekit::ResizeNearest(from.pixels.get(), from.step, to.pixels.get(), to.step, origin, {4, 4},
                                      nearest.Plan(), nullptr),
              imagekit::kNullPointer);
}

// BT.601 in studio range from B, G, R bytes; planes Y, Cb, Cr.
TEST(ImageKit, ConversionUsesStudioRangeBt601FromBlueGreenRedBytes) {
    // Red and blue tell the byte order apart: with the bytes read as R, G, B, the red case would
    // give blue's 41, 240, 110. Black and white give the ends of the studio range, 16 and 235.
    struct Case {
        const char* name;
        uint8_t bgr[3];
        int y, cb, cr;
    } cases[] = {
        {"black", {0, 0, 0}, 16, 128, 128},     {"white", {255, 255, 255}, 235, 128, 128},
        {"red", {0, 0, 255}, 82, 90, 240},      {"green", {0, 255, 0}, 145, 54, 34},
        {"blue", {255, 0, 0}, 41, 240, 110},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestImage picture(4, 2);
        ASSERT_EQ(imagekit::Fill(c.bgr, picture.pixels.get(), picture.step, {4, 2}), 0);
        // 4x2 pixels make 8 bytes of Y, then 2 of Cb at offset 8 and 2 of Cr at offset 10, since
        // each chroma sample serves a 2x2 block.
        std::vector<uint8_t> yuv(4 * 2 * 3 / 2);
        uint8_t* const planes[3] = {yuv.data(), yuv.data() + 8, yuv.data() + 10};
        const int steps[3] = {4, 2, 2};
        ASSERT_EQ(imagekit::BGRToYUV420(picture.pixels.get(), picture.step, planes, steps, {4, 2}), 0);
        // A difference of 1 allows for rounding: red's Y works out at about 81.5.
        EXPECT_NEAR(yuv[0], c.y, 1);
        EXPECT_NEAR(yuv[7], c.y, 1);
        EXPECT_NEAR(yuv[8], c.cb, 1);
        EXPECT_NEAR(yuv[10], c.cr, 1);
    }
    // An odd width cannot be split into 2x2 blocks, so it is refused.
    TestImage odd(3, 2);
    std::vector<uint8_t> yuv(64);
    uint8_t* const planes[3] = {yuv.data(), yuv.data() + 6, yuv.data() + 8};
    const int steps[3] = {3, 1, 1};
    EXPECT_EQ(imagekit::BGRToYUV420(odd.pixels.get(), odd.step, planes, steps, {3, 2}), imagekit::kSizeError);
}

TEST(ImageKit, InjectedFailuresAnswerTheirStatusOnce) {
    TestImage a(4, 4);
    const uint8_t black[3] = {0, 0, 0};
    // With these arguments the first Fill goes through, the second answers -77 and the third works
    // again.
    imagekit::FailNext("Fill", -77, 1, 1);
    EXPECT_EQ(imagekit::Fill(black, a.pixels.get(), a.step, {4, 4}), 0);
    EXPECT_EQ(imagekit::Fill(black, a.pixels.get(), a.step, {4, 4}), -77);
    EXPECT_EQ(imagekit::Fill(black, a.pixels.get(), a.step, {4, 4}), 0);
    imagekit::FailNext("AllocBytes", 1);
    EXPECT_EQ(imagekit::AllocBytes(16), nullptr);
    Image ok(imagekit::AllocBytes(16));
    EXPECT_TRUE(ok);
    // Leaves no injected failure waiting for a later test in the same process.
    imagekit::ClearFailures();
}

}  // namespace
