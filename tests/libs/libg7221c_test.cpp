#include "libs/g7221c/g7221c.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr int kFrameSamples = 640;
constexpr int kSampleRate = 32000;
constexpr int kDelaySamples = kFrameSamples;  // the lapped transform's delay
constexpr int kFrames = 100;                  // 2 seconds
constexpr double kTwoPi = 2.0 * std::numbers::pi;

int WordsForRate(int bitRate) { return bitRate / 800; }

short Clip(double value) { return static_cast<short>(std::lround(std::clamp(value, -32768.0, 32767.0))); }

// Steady tones from 50 Hz to 13.8 kHz over a noise floor made of many
// random-phase partials spread over the same range.
std::vector<short> MakeWidebandSignal() {
    const double tones[] = {50, 180, 440, 1000, 1900, 3100, 4700, 6300, 8200, 10100, 12000, 13800};
    std::mt19937 random(7);
    std::uniform_real_distribution<double> frequency(50.0, 14000.0), phase(0.0, kTwoPi);
    std::vector<std::pair<double, double>> partials(300);
    for (auto& partial : partials) partial = {frequency(random), phase(random)};
    std::vector<short> signal(kFrames * kFrameSamples);
    for (size_t n = 0; n < signal.size(); ++n) {
        const double t = static_cast<double>(n) / kSampleRate;
        double value = 0;
        for (double tone : tones) value += 1200.0 * std::sin(kTwoPi * tone * t);
        for (const auto& [f, p] : partials) value += 90.0 * std::sin(kTwoPi * f * t + p);
        signal[n] = Clip(value);
    }
    return signal;
}

// Two-pole resonator for one formant.
struct Resonator {
    double a1 = 0, a2 = 0, gain = 0, y1 = 0, y2 = 0;
    void Tune(double centre, double bandwidth) {
        const double radius = std::exp(-std::numbers::pi * bandwidth / kSampleRate);
        a1 = 2.0 * radius * std::cos(kTwoPi * centre / kSampleRate);
        a2 = -radius * radius;
        gain = 1.0 - radius;
    }
    double Step(double x) {
        const double y = gain * x + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Syllables of voiced sound (a gliding pitch pulse train through moving
// formants) alternating with hissing fricatives and short pauses.
std::vector<short> MakeSpeechLikeSignal() {
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::array<Resonator, 4> formants;
    Resonator hiss;
    hiss.Tune(6500.0, 3000.0);
    std::vector<short> signal(kFrames * kFrameSamples);
    double pitchPhase = 0;
    constexpr int kSyllable = 8000;  // 250 ms
    for (size_t n = 0; n < signal.size(); ++n) {
        const double t = static_cast<double>(n) / kSampleRate;
        const int syllable = static_cast<int>(n / kSyllable);
        const double within = static_cast<double>(n % kSyllable) / kSyllable;
        if (n % 64 == 0) {
            const double move = std::sin(kTwoPi * 1.3 * t);
            formants[0].Tune(650.0 + 200.0 * move, 90.0);
            formants[1].Tune(1300.0 - 300.0 * move, 110.0);
            formants[2].Tune(2600.0 + 150.0 * move, 160.0);
            formants[3].Tune(3600.0, 250.0);
        }
        double value = 0;
        if (syllable % 3 != 2) {
            const double pitch = 120.0 + 60.0 * std::sin(kTwoPi * 2.1 * t) + 10.0 * (syllable % 4);
            pitchPhase += pitch / kSampleRate;
            double pulse = 0;
            if (pitchPhase >= 1.0) {
                pitchPhase -= 1.0;
                pulse = 1.0;
            }
            const double excitation = 3000.0 * pulse + 30.0 * noise(random);
            const double gains[] = {60.0, 40.0, 25.0, 15.0};
            for (size_t i = 0; i < formants.size(); ++i) value += gains[i] * formants[i].Step(excitation);
            value *= std::sin(std::numbers::pi * within);
        } else if (within < 0.6) {
            value = 4000.0 * hiss.Step(noise(random)) * std::sin(std::numbers::pi * within / 0.6);
        }
        signal[n] = Clip(value);
    }
    return signal;
}

const std::vector<short>& WidebandSignal() {
    static const std::vector<short> signal = MakeWidebandSignal();
    return signal;
}

const std::vector<short>& SpeechLikeSignal() {
    static const std::vector<short> signal = MakeSpeechLikeSignal();
    return signal;
}

// Codes the signal frame by frame, handing the decoder the words it gets
// from the encoder's bytes read high byte first.
std::vector<short> EncodeAndDecode(const std::vector<short>& input, int bitRate) {
    EXPECT_EQ(InitG7221cEncoder(bitRate), 0);
    EXPECT_EQ(InitG7221cDecoder(bitRate), 0);
    std::vector<short> output;
    std::vector<short> frame(kFrameSamples), pcm(kFrameSamples);
    for (size_t start = 0; start + kFrameSamples <= input.size(); start += kFrameSamples) {
        std::copy_n(input.begin() + static_cast<long>(start), kFrameSamples, frame.begin());
        unsigned char bytes[120];
        int count = kFrameSamples;
        EXPECT_EQ(G7221cEncode(frame.data(), bytes, &count), 0);
        EXPECT_EQ(count, WordsForRate(bitRate));
        short words[60];
        for (int i = 0; i < count; ++i) words[i] = static_cast<short>(bytes[2 * i] * 256 + bytes[2 * i + 1]);
        EXPECT_EQ(G7221cDecode(words, pcm.data(), &count), 0);
        EXPECT_EQ(count, kFrameSamples);
        output.insert(output.end(), pcm.begin(), pcm.end());
    }
    UninitG7221cEncoder();
    UninitG7221cDecoder();
    return output;
}

// Mean of the per-frame signal-to-noise ratios (in dB, each limited to
// -10..60) over the frames that carry sound, with the output's delay taken out.
double SegmentalSnr(const std::vector<short>& input, const std::vector<short>& output) {
    double total = 0;
    int segments = 0;
    for (size_t start = 0; start + kDelaySamples + kFrameSamples <= output.size(); start += kFrameSamples) {
        double signal = 0, error = 0;
        for (size_t n = start; n < start + kFrameSamples; ++n) {
            const double difference = static_cast<double>(output[n + kDelaySamples]) - input[n];
            signal += static_cast<double>(input[n]) * input[n];
            error += difference * difference;
        }
        if (signal < kFrameSamples * 100.0) continue;  // pauses
        total += std::clamp(10.0 * std::log10(signal / std::max(error, 1.0)), -10.0, 60.0);
        ++segments;
    }
    return segments ? total / segments : -10.0;
}

double SnrAtRate(const std::vector<short>& (*make)(), int bitRate) {
    const std::vector<short>& input = make();
    return SegmentalSnr(input, EncodeAndDecode(input, bitRate));
}

struct QualityCase {
    const char* signal;
    const std::vector<short>& (*make)();
    int bitRate;
    double floorDb;  // measured value less a margin of 1.2 to 2.5 dB
};

class CodecQuality : public ::testing::TestWithParam<QualityCase> {};

TEST_P(CodecQuality, DecodedSignalStaysAboveTheFloor) {
    const QualityCase& c = GetParam();
    const double snr = SnrAtRate(c.make, c.bitRate);
    RecordProperty("segmental_snr_db", std::to_string(snr));
    EXPECT_GE(snr, c.floorDb) << c.signal << " at " << c.bitRate;
}

INSTANTIATE_TEST_SUITE_P(EachRate, CodecQuality,
                         ::testing::Values(QualityCase{"wideband", WidebandSignal, 24000, 5.5},
                                           QualityCase{"wideband", WidebandSignal, 32000, 7.0},
                                           QualityCase{"wideband", WidebandSignal, 48000, 8.5},
                                           QualityCase{"speech", SpeechLikeSignal, 24000, 13.5},
                                           QualityCase{"speech", SpeechLikeSignal, 32000, 16.0},
                                           QualityCase{"speech", SpeechLikeSignal, 48000, 20.5}));

TEST(CodecQualityOrder, EachHigherRateGainsAtLeastOneDecibel) {
    for (auto make : {WidebandSignal, SpeechLikeSignal}) {
        const double at24 = SnrAtRate(make, 24000), at32 = SnrAtRate(make, 32000), at48 = SnrAtRate(make, 48000);
        EXPECT_GT(at32, at24 + 1.0);
        EXPECT_GT(at48, at32 + 1.0);
    }
}

TEST(CodecRates, OnlyTheThreeRatesAreTaken) {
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
    void SetUp() override {
        ASSERT_EQ(InitG7221cEncoder(48000), 0);
        ASSERT_EQ(InitG7221cDecoder(48000), 0);
    }
    void TearDown() override {
        UninitG7221cEncoder();
        UninitG7221cDecoder();
    }
    // Encodes one frame given in pieces of pieceSamples; returns the bytes of
    // the one call that completed it.
    std::vector<unsigned char> EncodeInPieces(short* frame, int pieceSamples) {
        std::vector<unsigned char> bytes(120, 0xAA);
        for (int start = 0; start < kFrameSamples; start += pieceSamples) {
            int count = pieceSamples;
            EXPECT_EQ(G7221cEncode(frame + start, bytes.data(), &count), 0);
            EXPECT_EQ(count, start + pieceSamples == kFrameSamples ? 60 : 0);
        }
        return bytes;
    }
    std::vector<short> signal_ = SpeechLikeSignal();
};

TEST_F(CodecCalls, FrameGivenInPiecesCodesLikeTheWholeFrame) {
    std::vector<std::vector<unsigned char>> streams;
    for (int piece : {640, 320, 160, 128, 64}) {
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
    const int pieces[] = {400, 400, 480};  // frames complete inside the second and third piece
    int start = 0, frame = 0;
    for (int piece : pieces) {
        int count = piece;
        ASSERT_EQ(G7221cEncode(signal_.data() + start, crossing[frame], &count), 0);
        if (count != 0) ++frame;
        start += piece;
    }
    ASSERT_EQ(frame, 2);
    EXPECT_EQ(0, std::memcmp(whole, crossing, sizeof whole));
}

TEST_F(CodecCalls, HalfFramesOfWordsDecodeLikeWholeFrames) {
    const std::vector<short> decodedWhole = EncodeAndDecode(signal_, 48000);
    ASSERT_EQ(InitG7221cEncoder(48000), 0);
    ASSERT_EQ(InitG7221cDecoder(48000), 0);
    for (int frame = 0; frame < kFrames; ++frame) {
        unsigned char bytes[120];
        int count = kFrameSamples;
        ASSERT_EQ(G7221cEncode(signal_.data() + frame * kFrameSamples, bytes, &count), 0);
        short words[60];
        for (int i = 0; i < 60; ++i) words[i] = static_cast<short>(bytes[2 * i] * 256 + bytes[2 * i + 1]);
        short pcm[kFrameSamples];
        count = 30;
        ASSERT_EQ(G7221cDecode(words, pcm, &count), 0);
        EXPECT_EQ(count, 0);
        count = 30;
        ASSERT_EQ(G7221cDecode(words + 30, pcm, &count), 0);
        ASSERT_EQ(count, kFrameSamples);
        ASSERT_TRUE(std::equal(pcm, pcm + kFrameSamples, decodedWhole.begin() + frame * kFrameSamples)) << frame;
    }
}

TEST_F(CodecCalls, RestartBeginsFromSilence) {
    const std::vector<short> first = EncodeAndDecode(signal_, 32000);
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

// Any words decode without touching memory past one frame of samples, and a
// corrupt frame affects at most the frame after it.
TEST_F(CodecCalls, CorruptWordsDecodeSafelyAndTheDecoderRecovers) {
    for (int bitRate : {24000, 32000, 48000}) {
        const int frameWords = WordsForRate(bitRate);
        const std::vector<short> clean = EncodeAndDecode(signal_, bitRate);
        std::vector<std::vector<short>> streams(kFrames, std::vector<short>(frameWords));
        ASSERT_EQ(InitG7221cEncoder(bitRate), 0);
        for (int frame = 0; frame < kFrames; ++frame) {
            unsigned char bytes[120];
            int count = kFrameSamples;
            ASSERT_EQ(G7221cEncode(signal_.data() + frame * kFrameSamples, bytes, &count), 0);
            for (int i = 0; i < frameWords; ++i) streams[frame][i] = static_cast<short>(bytes[2 * i] * 256 + bytes[2 * i + 1]);
        }
        std::mt19937 random(static_cast<unsigned>(bitRate));
        std::uniform_int_distribution<int> word(-32768, 32767);
        ASSERT_EQ(InitG7221cDecoder(bitRate), 0);
        for (int frame = 0; frame < kFrames; ++frame) {
            std::vector<short> words = streams[frame];
            const bool corrupt = frame % 10 < 3;
            if (corrupt) {
                const short fill = frame % 10 == 0 ? short{-1} : frame % 10 == 1 ? short{0x7FFF} : short{0};
                for (short& w : words) w = frame < 50 ? static_cast<short>(word(random)) : fill;
            }
            std::vector<short> pcm(kFrameSamples + 16, 0x5A5A);
            int count = frameWords;
            ASSERT_EQ(G7221cDecode(words.data(), pcm.data(), &count), 0);
            ASSERT_EQ(count, kFrameSamples);
            for (int i = kFrameSamples; i < kFrameSamples + 16; ++i) ASSERT_EQ(pcm[i], 0x5A5A);
            if (frame % 10 >= 4) {
                ASSERT_TRUE(std::equal(pcm.begin(), pcm.begin() + kFrameSamples, clean.begin() + frame * kFrameSamples))
                    << bitRate << " frame " << frame;
            }
        }
    }
}

}  // namespace
