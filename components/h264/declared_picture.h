// The picture sizes that the sequence parameter sets of a received unit
// declare, read before libavcodec sees the unit: libavcodec allocates its
// tables and picture pool for whatever size a sequence parameter set states,
// and conceals every macroblock a damaged picture of that size leaves out.
//
// A sequence parameter set is read the way libavcodec reads it: exp-Golomb
// codes as its long readers take them, bits past the end of the NAL unit as
// zeros (libavcodec retries a truncated set so), and each set once with the
// emulation prevention bytes removed and once as it stands (libavcodec's
// second try); the NAL unit ends at the next 00 00 01, and it is read a
// second time ending at an 00 00 02 (where libavcodec's end depends on what
// came before). A set that libavcodec refuses for a field read before the
// size declares nothing.
#pragma once

#include <cstddef>
#include <cstdint>

// The coded picture in macroblocks: a frame, both fields of a field picture.
struct DeclaredPicture {
    uint64_t widthMbs = 0;
    uint64_t heightMbs = 0;
};

// The pictures a decoder takes: at most sideMbs macroblocks a side and
// macroblocks in all.
struct PictureLimit {
    uint64_t sideMbs;
    uint64_t macroblocks;

    bool Admits(const DeclaredPicture& picture) const {
        return picture.widthMbs <= sideMbs && picture.heightMbs <= sideMbs &&
               picture.widthMbs * picture.heightMbs <= macroblocks;
    }
};

// The first picture that a sequence parameter set of the Annex B unit
// declares and the limit does not admit; false when there is none.
bool FindPictureBeyond(const uint8_t* unit, size_t length, const PictureLimit& limit, DeclaredPicture* beyond);
