/*
 * Checks the G.722 library's one encoder and one decoder, which work only between their Init and
 * Uninit calls. The tests pass blocks of 320 samples or 160 bytes, two samples to a byte, and
 * compare results and buffers to see what each call wrote.
 */
#include "libs/g722/g722.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

std::vector<short> Tone() {
    std::vector<short> samples(320);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = short(9000 * std::sin(0.3 * double(i)));
    return samples;
}

TEST(G722Library, CallsOutsideInitAndUninitWriteNothing) {
    std::vector<short> pcm = Tone();
    // The 'x' filling shows up a write by a refused call; one comparison at the end covers both
    // refusals.
    std::vector<char> out(160, 'x');
    EXPECT_EQ(G722Encode(pcm.data(), out.data(), 320), -1);
    InitG722Encoder();
    UinitG722Encoder();
    EXPECT_EQ(G722Encode(pcm.data(), out.data(), 320), -1);
    EXPECT_EQ(out, std::vector<char>(160, 'x'));

    std::vector<short> decoded(320, 7);
    EXPECT_EQ(G722Decode(out.data(), decoded.data(), 1, 160), -1);
    InitG722Decoder();
    UinitG722Decoder();
    EXPECT_EQ(G722Decode(out.data(), decoded.data(), 1, 160), -1);
    EXPECT_EQ(decoded, std::vector<short>(320, 7));
}

TEST(G722Library, OnlyTheSixtyFourKilobitModeDecodes) {
    std::vector<char> data(160, 0x33);
    std::vector<short> decoded(320, 7);
    InitG722Decoder();
    EXPECT_EQ(G722Decode(data.data(), decoded.data(), 2, 160), -1);
    EXPECT_EQ(G722Decode(data.data(), decoded.data(), 3, 160), -1);
    EXPECT_EQ(decoded, std::vector<short>(320, 7));
    // The same buffers decode here, so the two refusals above came from the mode alone.
    EXPECT_EQ(G722Decode(data.data(), decoded.data(), 1, 160), 320);
    UinitG722Decoder();
}

// Init restarts from a fresh state: the same input codes to the same bytes.
TEST(G722Library, InitRestartsTheEncoder) {
    std::vector<short> pcm = Tone();
    std::vector<char> first(160), again(160), restarted(160);
    InitG722Encoder();
    ASSERT_EQ(G722Encode(pcm.data(), first.data(), 320), 160);
    ASSERT_EQ(G722Encode(pcm.data(), again.data(), 320), 160);
    InitG722Encoder();
    ASSERT_EQ(G722Encode(pcm.data(), restarted.data(), 320), 160);
    UinitG722Encoder();
    // The encoder adapts to what it has coded, so the second block differs; without that, the
    // equality below would say nothing about Init.
    EXPECT_NE(first, again);
    EXPECT_EQ(first, restarted);
}

}  // namespace
