/*
 * Checks the G.722.1C coder by comparing its runs with each other, not with stored streams. The
 * encoder and the decoder are each a single state in the library: Init sets the bit rate and
 * starts afresh, calls then carry state from frame to frame, and Uninit ends it. One int serves as
 * count in both directions, samples in and words out for the encoder, words in and samples out for
 * the decoder. A test that wants comparable output must therefore call Init first and set the
 * count before each call.
 */
#include "libs/g7221c/g7221c.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

namespace {

// 640 samples at 32000 a second are 20 ms, so 50 frames make a second.
constexpr int kFrameSamples = 640;
constexpr int kSampleRate = 32000;
constexpr int kFrames = 100;                  // 2 seconds
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Words of 16 bits in one 20 ms frame: bitRate / 50 / 16. That is 30 words at 24000, 40 at 32000
// and 60 at 48000.
int WordsForRate(int bitRate) { return bitRate / 800; }

// Tones over the whole band with a noise floor, loud enough to use every category.
std::vector<short> MakeTestSignal() {
    const double tones[] = {180, 440, 1000, 1900, 3100, 6300, 10100, 13800};
    // The fixed seed gives the same signal on each run with one standard library. Another library
    // may draw other noise from it, which does no harm, as outputs are only compared within a run.
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 300.0);
    std::vector<short> signal(kFrames * kFrameSamples);
    for (size_t n = 0; n < signal.size(); ++n) {
        const double t = static_cast<double>(n) / kSampleRate;
        double value = noise(random);
        // The last factor swings between 0.2 and 1.0 three times a second, so levels change from
        // frame to frame. At their loudest the eight tones add up to 12000 at most, well inside a
        // short.
        for (double tone : tones) value += 1500.0 * std::sin(kTwoPi * tone * t) * (0.6 + 0.4 * std::sin(kTwoPi * 3 * t));
        signal[n] = static_cast<short>(std::lround(std::clamp(value, -32768.0, 32767.0)));
    }
    return signal;
}

const std::vector<short>& TestSignal() {
    // Built on the first call and shared from then on.
    static const std::vector<short> signal = MakeTestSignal();
    return signal;
}

// Codes the signal frame by frame, handing the decoder the words it gets
// from the encoder's bytes read high byte first.
std::vector<short> EncodeAndDecode(const std::vector<short>& input, int bitRate) {
    // Expectations here do not stop the function: ASSERT macros need a function that returns void,
    // and this one returns the samples.
    EXPECT_EQ(InitG7221cEncoder(bitRate), 0);
    EXPECT_EQ(InitG7221cDecoder(bitRate), 0);
    std::vector<short> output;
    std::vector<short> frame(kFrameSamples), pcm(kFrameSamples);
    for (size_t start = 0; start + kFrameSamples <= input.size(); start += kFrameSamples) {
        std::copy_n(input.begin() + static_cast<long>(start), kFrameSamples, frame.begin());
        // 120 bytes are the 60 words of a frame at 48000, the highest rate; lower rates fill less.
        unsigned char bytes[120];
        int count = kFrameSamples;
        EXPECT_EQ(G7221cEncode(frame.data(), bytes, &count), 0);
        EXPECT_EQ(count, WordsForRate(bitRate));
        short words[60];
        // Bytes 0x12, 0x34 make the word 0x1234. Sums above 32767 wrap in the cast: 0xFF, 0xFE
        // make 65534, which becomes -2.
        for (int i = 0; i < count; ++i) words[i] = static_cast<short>(bytes[2 * i] * 256 + bytes[2 * i + 1]);
        // The count goes in as the words the encoder has just reported and comes back as samples.
        EXPECT_EQ(G7221cDecode(words, pcm.data(), &count), 0);
        EXPECT_EQ(count, kFrameSamples);
        output.insert(output.end(), pcm.begin(), pcm.end());
    }
    // Both coders are gone after this, so a test that goes on coding must call Init again.
    UninitG7221cEncoder();
    UninitG7221cDecoder();
    return output;
}

TEST(CodecRates, OnlyTheThreeRatesAreTaken) {
    // The list holds near misses such as 23999 and 24001 as well as round rates such as 40000, so
    // neither rounding to a valid rate nor a plain range check would pass.
    for (int bitRate : {0, -24000, 16000, 23999, 24001, 31999, 40000, 48001, 64000}) {
        EXPECT_EQ(InitG7221cEncoder(bitRate), -1) << bitRate;
        EXPECT_EQ(InitG7221cDecoder(bitRate), -1) << bitRate;
        short samples[kFrameSamples] = {};
        unsigned char out[120];
        int count = kFrameSamples;
        EXPECT_EQ(G7221cEncode(samples, out, &count), -1) << "a refused rate leaves no encoder";
        EXPECT_EQ(count, 0);
    }
    for (int bitRate : {24000, 32000, 48000}) {
        // No Uninit between the rates: Init must also replace a coder that is already running.
        ASSERT_EQ(InitG7221cEncoder(bitRate), 0);
        EXPECT_EQ(InitG7221cDecoder(bitRate), 0);
        short samples[kFrameSamples] = {};
        unsigned char out[120];
        int count = kFrameSamples;
        EXPECT_EQ(G7221cEncode(samples, out, &count), 0);
        EXPECT_EQ(count, WordsForRate(bitRate));
    }
    UninitG7221cEncoder();
    UninitG7221cDecoder();
}

class CodecCalls : public ::testing::Test {
protected:
    // Starts every test at 48000, where a frame is 60 words; tests that need another rate or a
    // fresh state call Init themselves.
    void SetUp() override {
        ASSERT_EQ(InitG7221cEncoder(48000), 0);
        ASSERT_EQ(InitG7221cDecoder(48000), 0);
    }
    // Also runs after tests that have already ended their coders, so Uninit must put up with being
    // called twice.
    void TearDown() override {
        UninitG7221cEncoder();
        UninitG7221cDecoder();
    }
    // Encodes one frame given in pieces of pieceSamples; returns the bytes of
    // the one call that completed it.
    std::vector<unsigned char> EncodeInPieces(short* frame, int pieceSamples) {
        std::vector<unsigned char> bytes(120, 0xAA);
        // pieceSamples must divide 640, and the encoder must hold no part of a frame at the start;
        // otherwise no call would end exactly on the frame. Pieces of 128 start at 0, 128 and so
        // on up to 512, and only the last reports 60 words.
        for (int start = 0; start < kFrameSamples; start += pieceSamples) {
            int count = pieceSamples;
            EXPECT_EQ(G7221cEncode(frame + start, bytes.data(), &count), 0);
            EXPECT_EQ(count, start + pieceSamples == kFrameSamples ? 60 : 0);
        }
        return bytes;
    }
    // A copy of the shared signal that a test may hand out through writable pointers.
    std::vector<short> signal_ = TestSignal();
};

TEST_F(CodecCalls, FrameGivenInPiecesCodesLikeTheWholeFrame) {
    std::vector<std::vector<unsigned char>> streams;
    for (int piece : {640, 320, 160, 128, 64}) {
        // Each piece size starts from a fresh encoder; state left by the round before would make
        // the streams differ.
        ASSERT_EQ(InitG7221cEncoder(48000), 0);
        std::vector<unsigned char> stream;
        for (int frame = 0; frame < 20; ++frame) {
            const std::vector<unsigned char> bytes = EncodeInPieces(signal_.data() + frame * kFrameSamples, piece);
            stream.insert(stream.end(), bytes.begin(), bytes.end());
        }
        streams.push_back(stream);
    }
    for (const auto& stream : streams) EXPECT_EQ(stream, streams.front());
}

TEST_F(CodecCalls, PiecesThatCrossFramesCarryOver) {
    unsigned char whole[2][120], crossing[2][120];
    for (int frame = 0; frame < 2; ++frame) {
        int count = kFrameSamples;
        ASSERT_EQ(G7221cEncode(signal_.data() + frame * kFrameSamples, whole[frame], &count), 0);
    }
    ASSERT_EQ(InitG7221cEncoder(48000), 0);
    // 400 samples wait after the first piece. The second makes 800, completing a frame and leaving
    // 160, and these with the last 480 make the second 640.
    const int pieces[] = {400, 400, 480};  // frames complete inside the second and third piece
    int start = 0, frame = 0;
    for (int piece : pieces) {
        int count = piece;
        // The first two calls both point at crossing[0]; the index moves on only when a call
        // reports a finished frame.
        ASSERT_EQ(G7221cEncode(signal_.data() + start, crossing[frame], &count), 0);
        if (count != 0) ++frame;
        start += piece;
    }
    ASSERT_EQ(frame, 2);
    EXPECT_EQ(0, std::memcmp(whole, crossing, sizeof whole));
}

TEST_F(CodecCalls, HalfFramesOfWordsDecodeLikeWholeFrames) {
    const std::vector<short> decodedWhole = EncodeAndDecode(signal_, 48000);
    // EncodeAndDecode ended both coders, and this run must begin from the same fresh state as the
    // one it is compared with.
    ASSERT_EQ(InitG7221cEncoder(48000), 0);
    ASSERT_EQ(InitG7221cDecoder(48000), 0);
    for (int frame = 0; frame < kFrames; ++frame) {
        unsigned char bytes[120];
        int count = kFrameSamples;
        ASSERT_EQ(G7221cEncode(signal_.data() + frame * kFrameSamples, bytes, &count), 0);
        short words[60];
        for (int i = 0; i < 60; ++i) words[i] = static_cast<short>(bytes[2 * i] * 256 + bytes[2 * i + 1]);
        short pcm[kFrameSamples];
        // 30 words are half of the 60, so the first call only stores them and answers 0 samples;
        // the second completes the frame.
        count = 30;
        ASSERT_EQ(G7221cDecode(words, pcm, &count), 0);
        EXPECT_EQ(count, 0);
        count = 30;
        ASSERT_EQ(G7221cDecode(words + 30, pcm, &count), 0);
        ASSERT_EQ(count, kFrameSamples);
        // Stops at the first frame that differs, as the decoder's state would carry the difference
        // into those after it.
        ASSERT_TRUE(std::equal(pcm, pcm + kFrameSamples, decodedWhole.begin() + frame * kFrameSamples)) << frame;
    }
}

TEST_F(CodecCalls, RestartBeginsFromSilence) {
    const std::vector<short> first = EncodeAndDecode(signal_, 32000);
    // The second run follows two seconds of sound; anything Init left of it would change the first
    // frames.
    EXPECT_EQ(EncodeAndDecode(signal_, 32000), first);
}

TEST_F(CodecCalls, BadArgumentsAreRefusedWithNothingWritten) {
    short samples[kFrameSamples] = {};
    unsigned char out[120];
    short pcm[kFrameSamples];
    struct Call {
        const char* what;
        bool encode;
        bool nullData, nullOut;
        int count;
    };
    // Each call breaks one rule only, so each check is tried by itself. 641 and 61 are one more
    // than a full frame of samples or of words at 48000.
    const Call calls[] = {
        {"encode null samples", true, true, false, 640},  {"encode null out", true, false, true, 640},
        {"encode no samples", true, false, false, 0},     {"encode negative count", true, false, false, -5},
        {"encode over a frame", true, false, false, 641}, {"decode null words", false, true, false, 60},
        {"decode null pcm", false, false, true, 60},      {"decode no words", false, false, false, 0},
        {"decode over a frame", false, false, false, 61},
    };
    for (const Call& call : calls) {
        int count = call.count;
        const int result = call.encode ? G7221cEncode(call.nullData ? nullptr : samples, call.nullOut ? nullptr : out, &count)
                                       : G7221cDecode(call.nullData ? nullptr : samples, call.nullOut ? nullptr : pcm, &count);
        EXPECT_EQ(result, -1) << call.what;
        // The count is cleared on refusal too, so a caller that trusts it finds no output.
        EXPECT_EQ(count, 0) << call.what;
    }
    EXPECT_EQ(G7221cEncode(samples, out, nullptr), -1);
    EXPECT_EQ(G7221cDecode(samples, pcm, nullptr), -1);
    UninitG7221cEncoder();
    UninitG7221cDecoder();
    int count = kFrameSamples;
    EXPECT_EQ(G7221cEncode(samples, out, &count), -1) << "after uninit";
    count = 60;
    EXPECT_EQ(G7221cDecode(samples, pcm, &count), -1) << "after uninit";
    EXPECT_EQ(count, 0);
}

// Whatever the words, a frame decodes into exactly one frame of samples, and
// a valid stream after them decodes as it does from the start once the
// decoder restarts.
TEST_F(CodecCalls, AnyWordsDecodeIntoOneFrame) {
    std::mt19937 random(5);
    std::uniform_int_distribution<int> word(-32768, 32767);
    for (int bitRate : {24000, 32000, 48000}) {
        const int frameWords = WordsForRate(bitRate);
        ASSERT_EQ(InitG7221cDecoder(bitRate), 0);
        for (int frame = 0; frame < 600; ++frame) {
            std::vector<short> words(static_cast<size_t>(frameWords));
            // Random words, then frames of one repeated word: all ones, all
            // zeros, and patterns that keep the envelope in range.
            const short fill = frame % 4 == 1 ? short{-1} : frame % 4 == 2 ? short{0} : short(word(random));
            for (short& w : words) w = frame % 4 == 0 ? short(word(random)) : fill;
            // 16 marked samples follow the frame, so a decoder that writes past its 640 is caught.
            std::vector<short> pcm(kFrameSamples + 16, 0x5A5A);
            int count = frameWords;
            ASSERT_EQ(G7221cDecode(words.data(), pcm.data(), &count), 0);
            ASSERT_EQ(count, kFrameSamples);
            for (int i = kFrameSamples; i < kFrameSamples + 16; ++i) ASSERT_EQ(pcm[i], 0x5A5A) << bitRate;
        }
    }
    const std::vector<short> clean = EncodeAndDecode(signal_, 24000);
    // The first run came after random words and the second after a clean stream; equal output
    // means Init wiped out both.
    EXPECT_EQ(EncodeAndDecode(signal_, 24000), clean);
}

}  // namespace
