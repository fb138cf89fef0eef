/*
 * Runs audio through the container's open, encode, decode and close calls and checks what arrives
 * at the host callback and the decoded sink. A test opens a coder with a PathParams record, passes
 * in frames, and reads the outcome from g_encoded and g_decoded, which the fixture empties before
 * each test. The round-trip tests feed the recorded encoder output back into the decoder and
 * compare the samples with a separate G.722 decoder or with the G.722.1C library used alone.
 */
#include "tests/codec/audio_path_fixture.h"
#include "tests/codec/audio_signals.h"

#include "libs/g7221c/g7221c.h"

#include <spandsp/telephony.h>
#include <spandsp/g722.h>

#include <ostream>
#include <vector>

namespace {

using audio_test::AudioPathTest;
using audio_test::g_decoded;
using audio_test::g_encoded;
using audio_test::PathParams;

std::vector<short> Frame(int samples) { return audio_test::Sine(16000, 1000, 8000, samples); }

// The null check comes before the check for an open encoder, so a null frame gives -3 either way;
// a real frame without an encoder gives -2.
TEST_F(AudioPathTest, EncodeNeedsFrameThenEncoder) {
    std::vector<short> frame = Frame(320);
    EXPECT_EQ(CodecCont_encodeAudio(nullptr, 640), -3);
    EXPECT_EQ(CodecCont_encodeAudio(frame.data(), 640), -2);
    EXPECT_FALSE(CodecCont_isAudioEncoderOpen());
    AudioCodecParams params = PathParams(1, 0);
    ASSERT_EQ(CodecCont_openAudioEncoder(&params), 0);
    EXPECT_TRUE(CodecCont_isAudioEncoderOpen());
    EXPECT_EQ(CodecCont_encodeAudio(nullptr, 640), -3);
    EXPECT_TRUE(g_encoded.lengths.empty());
}

// Result -3 means that the record is missing or names an unknown codec, -1 that a known codec
// refuses the rate.
TEST_F(AudioPathTest, OpenRefusesBadRecords) {
    AudioCodecParams unknown = PathParams(3, 0);
    AudioCodecParams refusedRate = PathParams(2, 16000);
    for (auto open : {CodecCont_openAudioEncoder, CodecCont_openAudioDecoder}) {
        EXPECT_EQ(open(nullptr), -3);
        EXPECT_EQ(open(&unknown), -3);
        EXPECT_EQ(open(&refusedRate), -1);
    }
    EXPECT_FALSE(CodecCont_isAudioEncoderOpen());
    EXPECT_EQ(CodecCont_decodeAudio(nullptr, 0), -3);
}

TEST_F(AudioPathTest, G722FrameReachesTheHostFromTheEncodeBuffer) {
    AudioCodecParams params = PathParams(1, 0);
    ASSERT_EQ(CodecCont_openAudioEncoder(&params), 0);
    std::vector<short> frame = Frame(320);
    EXPECT_EQ(CodecCont_encodeAudio(frame.data(), 640), 0);
    EXPECT_EQ(g_encoded.lengths, std::vector<int>{160});
    // Matching addresses show that the host is handed the module's own buffer, so a callback must
    // copy what it wants to keep.
    EXPECT_EQ(g_encoded.last, g_EncodedAudioBuffer);
}

// A frame the encoder refuses never reaches the host; more than one frame is
// refused before anything is copied.
TEST_F(AudioPathTest, RefusedFrameLengthsReachNobody) {
    AudioCodecParams params = PathParams(1, 0);
    ASSERT_EQ(CodecCont_openAudioEncoder(&params), 0);
    std::vector<short> frames = Frame(4 * 320);
    // -640 becomes 4294966656 if taken as the encoder's unsigned length, so the size limit has to
    // stop it before a copy.
    for (int bytes : {639, 641, 1280, 2560, -640}) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(CodecCont_encodeAudio(frames.data(), bytes), -1);
    }
    EXPECT_TRUE(g_encoded.lengths.empty());
    EXPECT_EQ(CodecCont_encodeAudio(frames.data(), 640), 0);
}

TEST_F(AudioPathTest, G722DecodeHandsFourPcmBytesPerByteToTheSink) {
    std::vector<char> unit(1024, 0x55);
    EXPECT_EQ(CodecCont_decodeAudio(unit.data(), 160), -2);
    AudioCodecParams params = PathParams(1, 0);
    ASSERT_EQ(CodecCont_openAudioDecoder(&params), 0);
    EXPECT_EQ(CodecCont_decodeAudio(unit.data(), 160), 0);
    EXPECT_EQ(CodecCont_decodeAudio(unit.data(), 320), 0);
    EXPECT_EQ(g_decoded.lengths, (std::vector<int>{640, 1280}));
    EXPECT_EQ(g_decoded.last, g_DecodedAudioBuffer);
}

// 321 bytes and more would decode past the 1280-byte decode buffer.
TEST_F(AudioPathTest, G722UnitLargerThanTheDecodeBufferIsRefused) {
    AudioCodecParams params = PathParams(1, 0);
    ASSERT_EQ(CodecCont_openAudioDecoder(&params), 0);
    std::vector<char> unit(4096, 0x55);
    // Length 0 with a real pointer is refused, unlike the null unit that is passed on to the sink.
    for (int bytes : {321, 640, 4096, 0, -160}) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(CodecCont_decodeAudio(unit.data(), bytes), -1);
    }
    EXPECT_TRUE(g_decoded.lengths.empty());
}

// A null unit carries nothing to decode: the sink is called once with null and length 0. After the
// close the same call gives -3 and the sink is left alone.
TEST_F(AudioPathTest, NullUnitAsksTheSinkOnlyWhileADecoderIsOpen) {
    AudioCodecParams params = PathParams(1, 0);
    ASSERT_EQ(CodecCont_openAudioDecoder(&params), 0);
    EXPECT_EQ(CodecCont_decodeAudio(nullptr, 0), 0);
    EXPECT_EQ(g_decoded.nullBlocks, 1);
    EXPECT_EQ(g_decoded.lengths, std::vector<int>{0});
    CodecCont_closeAudioDecoder();
    EXPECT_EQ(CodecCont_decodeAudio(nullptr, 0), -3);
    EXPECT_EQ(g_decoded.nullBlocks, 1);
}

// At 32000 bit/s a frame is 40 words, 80 bytes.
TEST_F(AudioPathTest, WidebandDecoderAt32000TakesItsEightyByteFrames) {
    AudioCodecParams params = PathParams(2, 32000);
    ASSERT_EQ(CodecCont_openAudioEncoder(&params), 0);
    ASSERT_EQ(CodecCont_openAudioDecoder(&params), 0);
    std::vector<short> frame = audio_test::Sine(32000, 1000, 8000, 640);
    ASSERT_EQ(CodecCont_encodeAudio(frame.data(), 1280), 0);
    ASSERT_EQ(g_encoded.lengths, std::vector<int>{80});
    EXPECT_EQ(CodecCont_decodeAudio(g_encoded.bytes.data(), 80), 0);
    EXPECT_EQ(g_decoded.lengths, std::vector<int>{1280});
}

struct ReceivedCodeCase {
    int codec;
    int bitRate;
    int code;
};
void PrintTo(const ReceivedCodeCase& c, std::ostream* os) { *os << c.codec << " at " << c.bitRate; }

class ReceivedAudioCodeTest : public AudioPathTest, public ::testing::WithParamInterface<ReceivedCodeCase> {};

// The two globals describe the last successful open: neither the close nor the refused open at
// 16000 resets or replaces them.
TEST_P(ReceivedAudioCodeTest, OpenRecordsCodeAndRateAndAFailedOpenKeepsThem) {
    const ReceivedCodeCase& c = GetParam();
    AudioCodecParams params = PathParams(c.codec, c.bitRate);
    ASSERT_EQ(CodecCont_openAudioDecoder(&params), 0);
    EXPECT_EQ(g_ReceivedAudioCode, c.code);
    EXPECT_EQ(g_ReceivedAudioBitRate, c.bitRate);
    CodecCont_closeAudioDecoder();
    AudioCodecParams refused = PathParams(2, 16000);
    EXPECT_EQ(CodecCont_openAudioDecoder(&refused), -1);
    EXPECT_EQ(g_ReceivedAudioCode, c.code);
    EXPECT_EQ(g_ReceivedAudioBitRate, c.bitRate);
}

// Codec 2 has code 2 only at 48000; both lower rates share code 3, so the bit rate is needed to
// tell them apart.
INSTANTIATE_TEST_SUITE_P(Codecs, ReceivedAudioCodeTest,
                         ::testing::Values(ReceivedCodeCase{1, 64000, 1}, ReceivedCodeCase{2, 48000, 2},
                                           ReceivedCodeCase{2, 32000, 3}, ReceivedCodeCase{2, 24000, 3}));

int g_oldCalls = 0;
int g_newCalls = 0;
void ORVANE_CALL OldCallback(const void*, int) { ++g_oldCalls; }
void ORVANE_CALL NewCallback(const void*, int) { ++g_newCalls; }

TEST_F(AudioPathTest, ReopenedEncoderNeverCallsTheOldCallback) {
    g_oldCalls = g_newCalls = 0;
    AudioCodecParams first = PathParams(1, 0);
    first.onEncodedAudio = OldCallback;
    AudioCodecParams second = PathParams(2, 48000);
    second.onEncodedAudio = NewCallback;
    std::vector<short> frame = Frame(640);
    ASSERT_EQ(CodecCont_openAudioEncoder(&first), 0);
    ASSERT_EQ(CodecCont_encodeAudio(frame.data(), 640), 0);
    // Opening again without a close must replace both encoder and callback. 640 bytes complete a
    // codec 1 frame and 1280 a codec 2 frame, so each successful encode makes exactly one
    // callback: one old, two new.
    ASSERT_EQ(CodecCont_openAudioEncoder(&second), 0);
    EXPECT_EQ(CodecCont_encodeAudio(frame.data(), 1280), 0);
    EXPECT_EQ(CodecCont_encodeAudio(frame.data(), 1280), 0);
    EXPECT_EQ(g_oldCalls, 1);
    EXPECT_EQ(g_newCalls, 2);
    // A refused reopen closed the encoder: nobody is called any more.
    AudioCodecParams refused = PathParams(2, 16000);
    // Carries OldCallback so that a refused open that still installed its callback would show up
    // as a second old call.
    refused.onEncodedAudio = OldCallback;
    EXPECT_EQ(CodecCont_openAudioEncoder(&refused), -1);
    EXPECT_EQ(CodecCont_encodeAudio(frame.data(), 1280), -2);
    EXPECT_EQ(g_oldCalls, 1);
    EXPECT_EQ(g_newCalls, 2);
}

TEST_F(AudioPathTest, FramesFailCleanlyWhileCodecControlIsStopped) {
    for (int codec : {1, 2}) {
        SCOPED_TRACE(codec);
        AudioCodecParams params = PathParams(codec, 48000);
        ASSERT_EQ(CodecCont_openAudioEncoder(&params), 0);
        ASSERT_EQ(CodecCont_openAudioDecoder(&params), 0);
        std::vector<short> frame = Frame(640);
        std::vector<char> unit(120, 0x21);
        // Codec control stops while both coders stay open, so the frames must fail with -1 rather
        // than reach a callback. After CodecCont_init the same encoder works again without a new
        // open.
        CodecCont_uninit();
        EXPECT_EQ(CodecCont_encodeAudio(frame.data(), codec == 1 ? 640 : 1280), -1);
        EXPECT_EQ(CodecCont_decodeAudio(unit.data(), 120), -1);
        EXPECT_TRUE(g_encoded.lengths.empty());
        EXPECT_TRUE(g_decoded.lengths.empty());
        ASSERT_EQ(CodecCont_init(), 0);
        EXPECT_EQ(CodecCont_encodeAudio(frame.data(), codec == 1 ? 640 : 1280), 0);
        EXPECT_EQ(g_encoded.lengths.size(), 1u);
        // Emptied so that the next codec's check for no output starts from nothing. g_decoded
        // needs no reset, as no decode succeeds here.
        g_encoded = {};
    }
}

// Encodes `signal` frame by frame through the path and decodes every encoded
// frame through the path again.
std::vector<short> RoundTrip(const std::vector<short>& signal, int frameSamples) {
    // Samples after the last whole frame are left out: 1000 samples in frames of 320 give three
    // frames and drop 40.
    for (size_t at = 0; at + size_t(frameSamples) <= signal.size(); at += size_t(frameSamples)) {
        std::vector<short> frame(signal.begin() + long(at), signal.begin() + long(at) + frameSamples);
        // Marks where this frame's bytes start. The data pointer is taken after encoding, since
        // appending may move the vector, and decoding adds only to g_decoded, so it stays valid
        // during the call.
        size_t before = g_encoded.bytes.size();
        EXPECT_EQ(CodecCont_encodeAudio(frame.data(), frameSamples * 2), 0);
        EXPECT_EQ(CodecCont_decodeAudio(g_encoded.bytes.data() + before, int(g_encoded.bytes.size() - before)), 0);
    }
    // Holds all samples decoded since the recorder was last emptied, not just those of this call.
    return g_decoded.Samples();
}

struct SignalCase {
    const char* name;
    std::vector<short> signal;
    double minSnrDb;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class G722RoundTripTest : public AudioPathTest, public ::testing::WithParamInterface<SignalCase> {};

// The stream decodes both in a standard G.722 decoder at 64 kbit/s and
// through the engine's own decode path.
TEST_P(G722RoundTripTest, DecodesAboveTheSnrFloor) {
    const SignalCase& c = GetParam();
    AudioCodecParams params = PathParams(1, 0);
    ASSERT_EQ(CodecCont_openAudioEncoder(&params), 0);
    ASSERT_EQ(CodecCont_openAudioDecoder(&params), 0);
    std::vector<short> decoded = RoundTrip(c.signal, 320);
    // The signals hold 16000 samples, 50 whole frames, so nothing is dropped; two samples make one
    // byte, 8000 in all.
    ASSERT_EQ(decoded.size(), c.signal.size());
    ASSERT_EQ(g_encoded.bytes.size(), c.signal.size() / 2);

    g722_decode_state_t* standard = g722_decode_init(nullptr, 64000, 0);
    std::vector<short> reference(c.signal.size());
    int samples = g722_decode(standard, reference.data(), g_encoded.bytes.data(), int(g_encoded.bytes.size()));
    g722_decode_free(standard);
    ASSERT_EQ(size_t(samples), c.signal.size());

    double standardSnr = audio_test::AlignedSnrDb(c.signal, reference, 64, 320);
    double pathSnr = audio_test::AlignedSnrDb(c.signal, decoded, 64, 320);
    EXPECT_GE(standardSnr, c.minSnrDb);
    EXPECT_GE(pathSnr, c.minSnrDb);
    // Stricter than the SNR floors: the path must match the standard decoder sample for sample.
    EXPECT_EQ(decoded, reference);
}

INSTANTIATE_TEST_SUITE_P(Signals, G722RoundTripTest,
                         ::testing::Values(SignalCase{"sine", audio_test::Sine(16000, 1000, 10000, 16000), 40},
                                           SignalCase{"chirp", audio_test::Chirp(16000, 50, 7000, 8000, 16000), 20}),
                         [](const auto& info) { return std::string(info.param.name); });

// Codes the signal with the library alone, frame by frame: the words it writes,
// and what it decodes from them read high byte first.
struct LibraryRoundTrip {
    std::vector<uint8_t> encoded;
    std::vector<short> decoded;
};
LibraryRoundTrip G7221cAlone(const std::vector<short>& signal, int bitRate) {
    LibraryRoundTrip result;
    EXPECT_EQ(InitG7221cEncoder(bitRate), 0);
    EXPECT_EQ(InitG7221cDecoder(bitRate), 0);
    for (size_t at = 0; at + 640 <= signal.size(); at += 640) {
        std::vector<short> frame(signal.begin() + long(at), signal.begin() + long(at) + 640);
        uint8_t bytes[120];
        // The meaning of count changes at each call: 640 samples go in, G7221cEncode leaves the
        // number of words, 60 at 48000 bit/s, and G7221cDecode turns that into the number of
        // samples. Hence 2 * count bytes are stored between the two calls.
        int count = 640;
        EXPECT_EQ(G7221cEncode(frame.data(), bytes, &count), 0);
        result.encoded.insert(result.encoded.end(), bytes, bytes + 2 * count);
        short words[60];
        for (int i = 0; i < count; ++i) words[i] = short(bytes[2 * i] << 8 | bytes[2 * i + 1]);
        short pcm[640];
        EXPECT_EQ(G7221cDecode(words, pcm, &count), 0);
        result.decoded.insert(result.decoded.end(), pcm, pcm + count);
    }
    UninitG7221cEncoder();
    UninitG7221cDecoder();
    return result;
}

class WidebandRoundTripTest : public AudioPathTest, public ::testing::WithParamInterface<int> {};

// The path hands on the library's words unchanged and gives them back to it
// high byte first, so a round trip through it is the library's own.
TEST_P(WidebandRoundTripTest, EqualsTheLibraryAlone) {
    std::vector<short> signal = audio_test::TonesAndNoise(32000, 16000);
    std::vector<short> speech = audio_test::SpeechLike(32000, 16000);
    signal.insert(signal.end(), speech.begin(), speech.end());
    // Runs to its Uninit calls before the path opens its coders, because both use the same library
    // state.
    const LibraryRoundTrip alone = G7221cAlone(signal, GetParam());

    AudioCodecParams params = PathParams(2, GetParam());
    ASSERT_EQ(CodecCont_openAudioEncoder(&params), 0);
    ASSERT_EQ(CodecCont_openAudioDecoder(&params), 0);
    std::vector<short> decoded = RoundTrip(signal, 640);
    // A 20 ms frame takes rate / 50 bits, or rate / 400 bytes: 60, 80 and 120 at the three rates.
    // 50 frames at 48000 bit/s therefore take 6000 bytes.
    EXPECT_EQ(g_encoded.bytes.size(), signal.size() / 640 * size_t(GetParam() / 400));
    EXPECT_EQ(g_encoded.bytes, alone.encoded);
    EXPECT_EQ(decoded, alone.decoded);
}

INSTANTIATE_TEST_SUITE_P(Rates, WidebandRoundTripTest, ::testing::Values(24000, 32000, 48000),
                         [](const auto& info) { return std::to_string(info.param); });

}  // namespace
