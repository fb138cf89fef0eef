/*
 * Drives the encoder and decoder objects directly, without the container's open and encode calls.
 * Create reads a parameter record and leaves the object in gp_AudioEncoderControl or
 * gp_AudioDecoderControl. It refuses to replace an existing object, so the fixture deletes both
 * and clears the globals after each test, and tests that need a second object do so midway. Length
 * tables fix which input sizes are accepted and what output size is reported; the other tests
 * cover pointers, byte order and result codes.
 */
#include "codec/audio/audio_decoder_control.h"
#include "codec/audio/audio_encoder_control.h"
#include "codec/audio/g722_control.h"
#include "codec/audio/g7221c_control.h"
#include "codec/codec_container.h"
#include "libs/g7221c/g7221c.h"
#include "tests/codec/audio_signals.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

// A negative value is no possible byte count, so finding it after a call proves that the call did
// not write the length.
constexpr int kUntouched = -12345;

AudioCodecParams Params(int codec, int bitRate) {
    AudioCodecParams params{};
    params.codec = codec;
    params.bitRate = bitRate;
    return params;
}

// Each test starts and ends with no codec object in the module.
class AudioCodecControlTest : public ::testing::Test {
protected:
    // Runs even when an ASSERT ends the test early, so a failed test leaves no object behind to
    // make the next Create return -3.
    void TearDown() override { DestroyObjects(); }

    // Clearing the pointers matters as much as deleting: tests call this midway and TearDown calls
    // it again, when delete on null does nothing.
    void DestroyObjects() {
        delete gp_AudioEncoderControl;
        gp_AudioEncoderControl = nullptr;
        delete gp_AudioDecoderControl;
        gp_AudioDecoderControl = nullptr;
    }

    // Uses EXPECT because ASSERT needs a void function. After a refused Create this returns
    // whatever the global holds, perhaps null. The global keeps ownership.
    AudioEncoderControl* OpenEncoder(int codec, int bitRate) {
        AudioCodecParams params = Params(codec, bitRate);
        EXPECT_EQ(AudioEncoderControl::Create(&params), 0);
        return gp_AudioEncoderControl;
    }
    AudioDecoderControl* OpenDecoder(int codec, int bitRate) {
        AudioCodecParams params = Params(codec, bitRate);
        EXPECT_EQ(AudioDecoderControl::Create(&params), 0);
        return gp_AudioDecoderControl;
    }

    std::vector<short> pcm_ = audio_test::Sine(32000, 700, 8000, 2 * 640);
    char out_[1280] = {};
    short decoded_[1280] = {};
};

struct LengthCase {
    int codec;
    int bitRate;
    uint32_t bytes;
    int result;
    int outBytes;  // kUntouched: the length is not written
};
void PrintTo(const LengthCase& c, std::ostream* os) {
    *os << "codec " << c.codec << " at " << c.bitRate << ", " << c.bytes << " bytes";
}

class EncodeLengthTest : public AudioCodecControlTest, public ::testing::WithParamInterface<LengthCase> {};

// Each case has a new encoder, so a half frame gathered by one case cannot complete a frame in
// another.
TEST_P(EncodeLengthTest, AcceptsOnlyTheCodecsFrameLengths) {
    const LengthCase& c = GetParam();
    AudioEncoderControl* encoder = OpenEncoder(c.codec, c.bitRate);
    ASSERT_NE(encoder, nullptr);
    int outBytes = kUntouched;
    EXPECT_EQ(encoder->Encode(pcm_.data(), c.bytes, out_, &outBytes), c.result);
    EXPECT_EQ(outBytes, c.outBytes);
}

// Codec 1 turns 640 bytes, 320 samples, into 160 bytes. For codec 2 a frame is 640 samples at
// 32000 Hz, or 20 ms: 48000 bit/s gives 960 bits, 120 bytes, and 24000 gives 60. Success with
// length 0 therefore means that the frame is not complete yet, not an error.
INSTANTIATE_TEST_SUITE_P(
    PerCodec, EncodeLengthTest,
    ::testing::Values(LengthCase{1, 0, 640, 0, 160}, LengthCase{1, 0, 639, E_INVALIDARG, kUntouched},
                      LengthCase{1, 0, 0, E_INVALIDARG, kUntouched},
                      // More than the one frame the encoder's buffer holds.
                      LengthCase{1, 0, 1280, E_INVALIDARG, kUntouched},
                      LengthCase{1, 0, 0xFFFFFFFFu, E_INVALIDARG, kUntouched},
                      LengthCase{2, 48000, 1280, 0, 120}, LengthCase{2, 32000, 1280, 0, 80},
                      LengthCase{2, 24000, 1280, 0, 60},
                      // Half a frame is gathered: no words yet.
                      LengthCase{2, 48000, 640, 0, 0}, LengthCase{2, 48000, 1000, E_INVALIDARG, kUntouched},
                      LengthCase{2, 48000, 0, E_INVALIDARG, kUntouched},
                      LengthCase{2, 48000, 2560, E_INVALIDARG, kUntouched}));

class DecodeLengthTest : public AudioCodecControlTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(DecodeLengthTest, AcceptsOnlyWholeFractionsOfAFrame) {
    const LengthCase& c = GetParam();
    AudioDecoderControl* decoder = OpenDecoder(c.codec, c.bitRate);
    ASSERT_NE(decoder, nullptr);
    std::vector<char> data(1024, 0x11);
    int pcmBytes = kUntouched;
    EXPECT_EQ(decoder->Decode(data.data(), c.bytes, decoded_, &pcmBytes), c.result);
    EXPECT_EQ(pcmBytes, c.outBytes);
}

// For codec 1 each byte becomes two 16-bit samples: 320 * 4 = 1280 fits and 321 * 4 = 1284 does
// not. 0xFFFFFFFF * 4 wraps to 0xFFFFFFFC in 32 bits, -4 if read as signed, so the limit has to
// hold without relying on that product. For codec 2 half a frame is accepted and reports 0 bytes,
// while two frames at once, 240 bytes, are refused.
INSTANTIATE_TEST_SUITE_P(
    PerCodec, DecodeLengthTest,
    ::testing::Values(LengthCase{1, 0, 160, 0, 640}, LengthCase{1, 0, 320, 0, 1280},
                      LengthCase{1, 0, 0, E_INVALIDARG, kUntouched},
                      // Would decode to more than codec control's 1280-byte buffer.
                      LengthCase{1, 0, 321, E_INVALIDARG, kUntouched},
                      LengthCase{1, 0, 0xFFFFFFFFu, E_INVALIDARG, kUntouched},
                      LengthCase{2, 48000, 120, 0, 1280}, LengthCase{2, 48000, 60, 0, 0},
                      LengthCase{2, 48000, 80, E_INVALIDARG, kUntouched},
                      LengthCase{2, 48000, 0, E_INVALIDARG, kUntouched},
                      LengthCase{2, 48000, 240, E_INVALIDARG, kUntouched},
                      // A 32000 bit/s frame is 80 bytes.
                      LengthCase{2, 32000, 80, 0, 1280}, LengthCase{2, 32000, 40, 0, 0},
                      LengthCase{2, 32000, 120, E_INVALIDARG, kUntouched},
                      LengthCase{2, 24000, 60, 0, 1280}, LengthCase{2, 24000, 120, E_INVALIDARG, kUntouched}));

TEST_F(AudioCodecControlTest, NullPointersAreRefusedByEveryCodec) {
    for (int codec : {1, 2}) {
        SCOPED_TRACE(codec);
        AudioEncoderControl* encoder = OpenEncoder(codec, 48000);
        AudioDecoderControl* decoder = OpenDecoder(codec, 48000);
        ASSERT_TRUE(encoder && decoder);
        int bytes = kUntouched;
        EXPECT_EQ(encoder->Encode(nullptr, 640, out_, &bytes), E_POINTER);
        EXPECT_EQ(encoder->Encode(pcm_.data(), 640, nullptr, &bytes), E_POINTER);
        EXPECT_EQ(encoder->Encode(pcm_.data(), 640, out_, nullptr), E_POINTER);
        EXPECT_EQ(decoder->Decode(nullptr, 60, decoded_, &bytes), E_POINTER);
        EXPECT_EQ(decoder->Decode(out_, 60, nullptr, &bytes), E_POINTER);
        EXPECT_EQ(decoder->Decode(out_, 60, decoded_, nullptr), E_POINTER);
        EXPECT_EQ(bytes, kUntouched);
        // Without this the codec 2 Create would return -3, because the codec 1 objects still
        // exist.
        DestroyObjects();
    }
}

// The objects are built on the stack and never enter the globals. A base object reports success
// without writing the length, so 0 alone does not prove that output exists.
TEST_F(AudioCodecControlTest, BaseClassesDoNothing) {
    AudioEncoderControl encoder;
    AudioDecoderControl decoder;
    int bytes = kUntouched;
    EXPECT_EQ(encoder.Encode(pcm_.data(), 640, out_, &bytes), 0);
    EXPECT_EQ(decoder.Decode(out_, 60, decoded_, &bytes), 0);
    EXPECT_EQ(bytes, kUntouched);
}

// The received pair (0x12, 0x34) must reach the library as the word 0x1234:
// decoding through the object equals decoding the high-byte-first words
// directly, and differs from the other byte order.
TEST_F(AudioCodecControlTest, ReceivedWordsAreReadHighByteFirst) {
    AudioEncoderControl* encoder = OpenEncoder(2, 48000);
    ASSERT_NE(encoder, nullptr);
    int encodedBytes = 0;
    ASSERT_EQ(encoder->Encode(pcm_.data(), 1280, out_, &encodedBytes), 0);
    ASSERT_EQ(encodedBytes, 120);
    // Unsigned bytes keep values from 0x80 up from being sign-extended when they are joined into
    // words below.
    std::vector<unsigned char> received(out_, out_ + 120);

    short words[60];
    for (int i = 0; i < 60; ++i) words[i] = short(received[size_t(2 * i)] << 8 | received[size_t(2 * i + 1)]);
    // The library calls take no handle, so decoder state is shared: Uninit must end this use
    // before OpenDecoder starts its own.
    ASSERT_EQ(InitG7221cDecoder(48000), 0);
    short direct[640];
    int count = 60;
    ASSERT_EQ(G7221cDecode(words, direct, &count), 0);
    ASSERT_EQ(count, 640);
    UninitG7221cDecoder();

    AudioDecoderControl* decoder = OpenDecoder(2, 48000);
    ASSERT_NE(decoder, nullptr);
    int pcmBytes = 0;
    ASSERT_EQ(decoder->Decode(reinterpret_cast<const char*>(received.data()), 120, decoded_, &pcmBytes), 0);
    ASSERT_EQ(pcmBytes, 1280);
    EXPECT_EQ(std::vector<short>(decoded_, decoded_ + 640), std::vector<short>(direct, direct + 640));

    std::vector<unsigned char> swapped = received;
    for (size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    // A new decoder starts from the same state as the first one, so the swapped bytes are the only
    // difference.
    DestroyObjects();
    decoder = OpenDecoder(2, 48000);
    ASSERT_EQ(decoder->Decode(reinterpret_cast<const char*>(swapped.data()), 120, decoded_, &pcmBytes), 0);
    EXPECT_NE(std::vector<short>(decoded_, decoded_ + 640), std::vector<short>(direct, direct + 640));
}

struct FactoryCase {
    int codec;
    int bitRate;
    int result;
};
void PrintTo(const FactoryCase& c, std::ostream* os) { *os << "codec " << c.codec << " at " << c.bitRate; }

class FactoryTest : public AudioCodecControlTest, public ::testing::WithParamInterface<FactoryCase> {};

TEST_P(FactoryTest, StoresAnObjectOnlyWhenMade) {
    const FactoryCase& c = GetParam();
    AudioCodecParams params = Params(c.codec, c.bitRate);
    EXPECT_EQ(AudioEncoderControl::Create(&params), c.result);
    EXPECT_EQ(gp_AudioEncoderControl != nullptr, c.result == 0);
    EXPECT_EQ(AudioDecoderControl::Create(&params), c.result);
    EXPECT_EQ(gp_AudioDecoderControl != nullptr, c.result == 0);
}

// Result -1 is a known codec at a rate it refuses; -3 is an unknown codec. Codec 1 is made even
// with rate 0.
INSTANTIATE_TEST_SUITE_P(Codecs, FactoryTest,
                         ::testing::Values(FactoryCase{1, 0, 0}, FactoryCase{2, 24000, 0}, FactoryCase{2, 32000, 0},
                                           FactoryCase{2, 48000, 0}, FactoryCase{2, 16000, -1},
                                           FactoryCase{2, 0, -1}, FactoryCase{3, 48000, -3},
                                           FactoryCase{0, 0, -3}));

TEST_F(AudioCodecControlTest, SecondCreateOrNullParamsLeavesTheExistingObject) {
    AudioEncoderControl* encoder = OpenEncoder(1, 0);
    AudioDecoderControl* decoder = OpenDecoder(2, 48000);
    for (int codec : {1, 2}) {
        AudioCodecParams params = Params(codec, 48000);
        EXPECT_EQ(AudioEncoderControl::Create(&params), -3);
        EXPECT_EQ(AudioDecoderControl::Create(&params), -3);
    }
    EXPECT_EQ(AudioEncoderControl::Create(nullptr), -3);
    EXPECT_EQ(AudioDecoderControl::Create(nullptr), -3);
    EXPECT_EQ(gp_AudioEncoderControl, encoder);
    EXPECT_EQ(gp_AudioDecoderControl, decoder);
    // Still the G.722 encoder: one frame gives 160 bytes.
    int bytes = 0;
    // Codec 2 would report 0 bytes here, since 640 bytes is half its frame, so 160 identifies
    // codec 1.
    EXPECT_EQ(encoder->Encode(pcm_.data(), 640, out_, &bytes), 0);
    EXPECT_EQ(bytes, 160);
}

}  // namespace
