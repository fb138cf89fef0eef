// The picture sizes read from a unit's sequence parameter sets before
// libavcodec sees it, against the decoder's limit.
#include "components/h264/declared_picture.h"
#include "components/h264/h264_decoder_core.h"
#include "tests/codec/decoded_video.h"
#include "tests/components/sequence_parameters_writer.h"

#include <gtest/gtest.h>

namespace {

using h264test::SequenceFields;
using h264test::SequenceParameterSet;
constexpr PictureLimit kLimit = H264DecoderCore::kLargestPicture;

struct Case {
    const char* name;
    SequenceFields fields;
    bool beyond;
    uint64_t widthMbs, heightMbs;  // the picture found beyond
};

TEST(DeclaredPicture, EverySizeFieldIsReadWhereLibavcodecReadsIt) {
    const Case cases[] = {
        {"1920x1088", {.widthMbs = 120, .heightMapUnits = 68}, false, 0, 0},
        {"the margin, 2048x1152", {.widthMbs = 128, .heightMapUnits = 72}, false, 0, 0},
        {"portrait 1088x1920", {.widthMbs = 68, .heightMapUnits = 120}, false, 0, 0},
        {"32768x7104", {.widthMbs = 2048, .heightMapUnits = 444}, true, 2048, 444},
        {"one macroblock too wide", {.widthMbs = 129, .heightMapUnits = 1}, true, 129, 1},
        {"each side within, the area not", {.widthMbs = 97, .heightMapUnits = 96}, true, 97, 96},
        {"field pairs of 1920x1088", {.widthMbs = 120, .heightMapUnits = 34, .framesOnly = false}, false, 0, 0},
        {"field pairs twice as tall as the limit", {.widthMbs = 128, .heightMapUnits = 128, .framesOnly = false},
         true, 128, 256},
        {"high profile, scaling lists, 1920x1088",
         {.profile = 100, .level = 40, .widthMbs = 120, .heightMapUnits = 68, .scalingLists = true}, false, 0, 0},
        {"high profile, scaling lists, 32768x7104",
         {.profile = 100, .level = 40, .widthMbs = 2048, .heightMapUnits = 444, .scalingLists = true}, true, 2048,
         444},
        {"high profile without lists", {.profile = 122, .widthMbs = 300, .heightMapUnits = 2}, true, 300, 2},
        {"picture order type 0", {.widthMbs = 130, .heightMapUnits = 2, .pocType = 0}, true, 130, 2},
        {"picture order cycle", {.widthMbs = 512, .heightMapUnits = 512, .pocType = 1, .pocCycle = {5, -3, 100000}},
         true, 512, 512},
        // 00 00 02 in the payload: read only with its emulation prevention byte taken out.
        {"emulation prevention", {.profile = 0, .level = 2, .widthMbs = 2048, .heightMapUnits = 444}, true, 2048, 444},
        // Sets libavcodec refuses before the size: nothing is declared.
        {"too many reference frames", {.widthMbs = 2048, .heightMapUnits = 444, .referenceFrames = 17}, false, 0, 0},
        {"no picture order type 3", {.widthMbs = 2048, .heightMapUnits = 444, .pocType = 3}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> sps = SequenceParameterSet(c.fields);
        DeclaredPicture found;
        ASSERT_EQ(FindPictureBeyond(sps.data(), sps.size(), kLimit, &found), c.beyond);
        if (c.beyond) {
            EXPECT_EQ(found.widthMbs, c.widthMbs);
            EXPECT_EQ(found.heightMbs, c.heightMbs);
        }
    }
}

TEST(DeclaredPicture, EverySetOfTheUnitCountsAndNothingPastItsEndIsRead) {
    const std::vector<uint8_t> small = SequenceParameterSet({.widthMbs = 80, .heightMapUnits = 45});
    const std::vector<uint8_t> huge = SequenceParameterSet({.widthMbs = 2048, .heightMapUnits = 444});
    // Behind a harmless set and other NAL units, with a 3-byte start code.
    std::vector<uint8_t> unit = small;
    unit.insert(unit.end(), {0, 0, 1, 0x68, 0xCE, 0x38, 0x80});
    unit.insert(unit.end(), huge.begin() + 1, huge.end());
    DeclaredPicture found;
    ASSERT_TRUE(FindPictureBeyond(unit.data(), unit.size(), kLimit, &found));
    EXPECT_EQ(found.widthMbs, 2048u);

    // A raw 00 00 00 does not end a NAL unit: what follows it still counts.
    std::vector<uint8_t> zeros = SequenceParameterSet({.profile = 0, .level = 0, .widthMbs = 2048, .heightMapUnits = 444});
    ASSERT_EQ(zeros[7], 3) << "00 00 03 00 after the header";
    zeros.erase(zeros.begin() + 7);
    ASSERT_TRUE(FindPictureBeyond(zeros.data(), zeros.size(), kLimit, &found));
    EXPECT_EQ(found.heightMbs, 444u);

    // Cut anywhere, from an exact buffer: the sanitizer build sees any read past it.
    for (size_t length = 0; length < huge.size(); ++length) {
        std::unique_ptr<uint8_t[]> exact(new uint8_t[length ? length : 1]);
        std::copy(huge.begin(), huge.begin() + std::ptrdiff_t(length), exact.get());
        FindPictureBeyond(exact.get(), length, kLimit, &found);
    }

    // A real encoder's units declare their own size, which is taken.
    for (const auto& streamUnit : decoded_video::EncodeStream(1920, 1080, 2))
        EXPECT_FALSE(FindPictureBeyond(streamUnit.data(), streamUnit.size(), kLimit, &found));
}

}  // namespace
