// The codec against the reference vectors of G.722.1 Annex C (tests/data/g7221c):
// the encoder's streams word for word, the decoder's output sample for sample,
// valid, corrupt and lost frames alike.
#include "libs/g7221c/frame_decoder.h"
#include "libs/g7221c/g7221c.h"
#include "libs/g7221c/tables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

// 20 ms at 32 kHz.
constexpr int kFrameSamples = 640;

// A file that can't be opened is recorded as a failure but does not end the test, because the
// fatal assertions need a function returning void. The caller then goes on with an empty vector.
std::vector<uint8_t> ReadVector(const std::string& name) {
    std::ifstream file(std::string(ORVANE_TEST_DATA) + "/g7221c/" + name, std::ios::binary);
    EXPECT_TRUE(file.good()) << name;
    return {std::istreambuf_iterator<char>(file), {}};
}

// The bytes 0x34 0x12 give 0x1234. An odd last byte is dropped by the division.
std::vector<short> LittleEndianSamples(const std::vector<uint8_t>& bytes) {
    std::vector<short> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = short(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return samples;
}

// The bytes 0x12 0x34 give 0x1234, the opposite order to the PCM files. Words above 0x7FFF turn
// negative as short but keep their bits.
std::vector<short> BigEndianWords(const std::vector<uint8_t>& bytes) {
    std::vector<short> words(bytes.size() / 2);
    for (size_t i = 0; i < words.size(); ++i) words[i] = short(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    return words;
}

// The two inputs of the set that are made rather than stored.
std::vector<short> MadeInput(const std::string& signal) {
    // Four seconds, or 128000 samples, which is exactly 200 frames, so no tail is left over.
    std::vector<short> samples(4 * 32000, 0);
    if (signal == "square")  // 250 Hz at full scale, not band-limited
        for (size_t n = 0; n < samples.size(); ++n) samples[n] = n % 128 < 64 ? short{32767} : short{-32768};
    return samples;
}

// The made signals have no file under input/, so they must be caught before the name is turned
// into a path.
std::vector<short> Input(const std::string& signal) {
    if (signal == "silence" || signal == "square") return MadeInput(signal);
    return LittleEndianSamples(ReadVector("input/" + signal + "_32k.pcm"));
}

// A 20 ms frame carries bitRate / 50 bits, and a word holds 16 of them, hence bitRate / 800: 30
// words at 24000, 40 at 32000 and 60 at 48000.
int FrameWords(int bitRate) { return bitRate / 800; }

// The first frame where two runs of frames differ, or -1.
template <typename T>
int FirstDifferingFrame(const std::vector<T>& got, const std::vector<T>& expected, size_t frameValues) {
    // Runs of different length answer -2 before any value is compared, so a stream that is merely
    // cut short can't pass as equal.
    if (got.size() != expected.size()) return -2;
    // The index of the value is turned into a frame number: with 640 values a frame, a difference
    // at value 1300 is reported as frame 2.
    for (size_t at = 0; at < got.size(); ++at)
        if (got[at] != expected[at]) return int(at / frameValues);
    return -1;
}

struct StreamCase {
    std::string signal;
    int bitRate;
};
// GoogleTest finds this by argument-dependent lookup and prints the case in failure messages
// instead of its raw bytes.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.signal << " at " << c.bitRate; }
// Test names may hold only letters, digits and underscores, so a case becomes for example
// speech_24000.
std::string CaseName(const ::testing::TestParamInfo<StreamCase>& info) {
    return info.param.signal + "_" + std::to_string(info.param.bitRate);
}

class ReferenceEncoding : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ReferenceEncoding, StreamEqualsTheReferenceWordForWord) {
    const StreamCase& c = GetParam();
    const std::vector<short> input = Input(c.signal);
    const std::vector<uint8_t> expected = ReadVector("annexc_32k/" + c.signal + "_" + std::to_string(c.bitRate) + ".bit");
    // The interface passes no handle, so the encoder's state lives in the library between the
    // calls. It has to be set up for this rate before the first frame and released after the last.
    ASSERT_EQ(InitG7221cEncoder(c.bitRate), 0);
    std::vector<uint8_t> stream;
    for (size_t at = 0; at + kFrameSamples <= input.size(); at += kFrameSamples) {
        std::vector<short> frame(input.begin() + long(at), input.begin() + long(at) + kFrameSamples);
        // Room for the largest frame used here: 60 words, or 120 bytes, at 48000.
        uint8_t bytes[120];
        // Goes in as the number of samples and comes back as the number of 16-bit words written,
        // so it must be set again for each frame.
        int count = kFrameSamples;
        ASSERT_EQ(G7221cEncode(frame.data(), bytes, &count), 0);
        ASSERT_EQ(count, FrameWords(c.bitRate));
        stream.insert(stream.end(), bytes, bytes + 2 * count);
    }
    UninitG7221cEncoder();
    // The streams are compared as bytes, so a frame is twice its word count: 60 bytes at 24000.
    EXPECT_EQ(FirstDifferingFrame(stream, expected, size_t(2 * FrameWords(c.bitRate))), -1);
}

INSTANTIATE_TEST_SUITE_P(EveryInputAndRate, ReferenceEncoding,
                         ::testing::ValuesIn([] {
                             // Six signals at three rates give 18 cases, and each needs its own
                             // .bit file in annexc_32k.
                             std::vector<StreamCase> cases;
                             for (const char* signal : {"speech", "sweep", "sines", "noise", "silence", "square"})
                                 for (int bitRate : {24000, 32000, 48000}) cases.push_back({signal, bitRate});
                             return cases;
                         }()),
                         CaseName);

// Decodes the stream through the library's interface, words high byte first.
std::vector<short> DecodeStream(const std::vector<uint8_t>& stream, int bitRate) {
    EXPECT_EQ(InitG7221cDecoder(bitRate), 0);
    std::vector<short> words = BigEndianWords(stream), output;
    const int frameWords = FrameWords(bitRate);
    // Stops at the last whole frame; leftover words are not decoded, and the shorter output would
    // then show up in the caller's comparison.
    for (size_t at = 0; at + size_t(frameWords) <= words.size(); at += size_t(frameWords)) {
        short pcm[kFrameSamples];
        // The reverse of the encoder: words go in and samples come back.
        int count = frameWords;
        EXPECT_EQ(G7221cDecode(words.data() + at, pcm, &count), 0);
        EXPECT_EQ(count, kFrameSamples);
        output.insert(output.end(), pcm, pcm + kFrameSamples);
    }
    UninitG7221cDecoder();
    return output;
}

// The rate stands beside the path because the test takes it from here and does not parse it from
// the file name.
struct DecodingCase {
    std::string stream;  // below tests/data/g7221c, without the extension
    int bitRate;
};
void PrintTo(const DecodingCase& c, std::ostream* os) { *os << c.stream; }

class ReferenceDecoding : public ::testing::TestWithParam<DecodingCase> {};

// Valid streams of every rate (all categories, block scales -1 to 9, control
// values 0 to 31, a frame cut off at its end) and corrupt ones: random bytes,
// all-0 and all-1 frames, bit errors.
TEST_P(ReferenceDecoding, OutputEqualsTheReferenceSampleForSample) {
    const DecodingCase& c = GetParam();
    const std::vector<short> output = DecodeStream(ReadVector(c.stream + ".bit"), c.bitRate);
    const std::vector<short> expected = LittleEndianSamples(ReadVector(c.stream + ".dec.pcm"));
    EXPECT_EQ(FirstDifferingFrame(output, expected, kFrameSamples), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ReferenceDecoding,
    ::testing::Values(DecodingCase{"annexc_32k/speech_24000", 24000}, DecodingCase{"annexc_32k/speech_32000", 32000},
                      DecodingCase{"annexc_32k/speech_48000", 48000}, DecodingCase{"annexc_32k/square_24000", 24000},
                      DecodingCase{"decoder_only/random_32k_24000", 24000},
                      DecodingCase{"decoder_only/random_32k_32000", 32000},
                      DecodingCase{"decoder_only/random_32k_48000", 48000},
                      DecodingCase{"decoder_only/zeros_32k_24000", 24000},
                      DecodingCase{"decoder_only/ones_32k_24000", 24000},
                      DecodingCase{"decoder_only/biterr_speech_32k_24000", 24000},
                      DecodingCase{"decoder_only/biterr_speech_32k_48000", 48000}),
    [](const auto& info) {
        // Cuts the folder off, since a slash is not allowed in a test name:
        // annexc_32k/speech_24000 becomes speech_24000. Two folders holding the same file name
        // would therefore clash.
        const std::string& stream = info.param.stream;
        return stream.substr(stream.find('/') + 1);
    });

TEST(ReferenceDecodingOfSilence, EveryRateDecodesToZeros) {
    for (int bitRate : {24000, 32000, 48000}) {
        const std::vector<short> output =
            DecodeStream(ReadVector("annexc_32k/silence_" + std::to_string(bitRate) + ".bit"), bitRate);
        // Compares the length as well as the values, so a missing frame fails too: all 200 frames
        // must come out, with no rounding noise in them.
        EXPECT_EQ(output, std::vector<short>(4 * 32000, 0)) << bitRate;
    }
}

// Lost frames (single, in pairs and three in a row) are concealed as the
// reference conceals them; the library's interface has no loss flag, so this
// drives the frame decoder itself.
TEST(ReferenceDecodingOfLostFrames, ConcealmentEqualsTheReference) {
    for (int bitRate : {24000, 48000}) {
        const std::string stream = "decoder_only/erasure_speech_32k_" + std::to_string(bitRate);
        const std::vector<short> words = BigEndianWords(ReadVector(stream + ".bit"));
        // One byte for each frame; anything but zero marks that frame as lost.
        const std::vector<uint8_t> lost = ReadVector(stream + ".erasures");
        const std::vector<short> expected = LittleEndianSamples(ReadVector(stream + ".dec.pcm"));
        const int frameWords = FrameWords(bitRate);
        // The loop below indexes the words by the number of flags, so a mismatch has to end the
        // test here.
        ASSERT_EQ(words.size(), lost.size() * size_t(frameWords));
        // One decoder runs through the whole stream of a rate, in order, so that a concealed frame
        // follows the same history as in the reference. The next rate starts with a new one.
        g7221c::FrameDecoder decoder;
        decoder.Reset();
        std::vector<short> output;
        for (size_t frame = 0; frame < lost.size(); ++frame) {
            // Sized for 48000; at 24000 only the first 30 words are filled and passed on.
            uint16_t frameWordsIn[60];
            for (int i = 0; i < frameWords; ++i) frameWordsIn[i] = uint16_t(words[frame * size_t(frameWords) + size_t(i)]);
            int16_t pcm[kFrameSamples];
            decoder.Decode(frameWordsIn, frameWords, lost[frame] != 0, pcm);
            output.insert(output.end(), pcm, pcm + kFrameSamples);
        }
        EXPECT_EQ(FirstDifferingFrame(output, expected, kFrameSamples), -1) << bitRate;
    }
}

// A Huffman tree of a code table: its nodes stay inside it, and every code
// word leads to a leaf that owns the same word (several rare vectors share
// the word of a smaller one). So no frame can lead a decoder off a table.
template <size_t Nodes, size_t Entries>
int CheckTree(const int16_t (&tree)[Nodes][2], const uint16_t (&codes)[Entries], const int16_t (&lengths)[Entries],
              const std::string& name) {
    // A positive link is the next node, while zero or a negative one is a leaf holding the negated
    // entry number. Zero can mean entry 0 because no link leads back to the root.
    int shared = 0;
    for (const auto& node : tree)
        for (int16_t next : node) EXPECT_TRUE(next < int(Nodes) && -next < int(Entries)) << name << " node " << next;
    for (size_t entry = 0; entry < Entries; ++entry) {
        // The root is node 0, which as a link would read as the leaf of entry 0. That is why the
        // loop takes a step before it tests the node.
        int node = 0;
        int bit = lengths[entry];
        // Bits are taken from the highest of the code's length downwards: the code 101 of length 3
        // follows links 1, 0 and 1, and leaves bit at 0.
        do node = tree[node][(codes[entry] >> --bit) & 1];
        while (node > 0 && bit > 0);
        // The code ran out of bits on an inner node, so there is no leaf to compare and node must
        // not be negated into an index.
        if (node > 0) {
            ADD_FAILURE() << name << " code of " << entry << " ends inside the tree";
            continue;
        }
        const size_t leaf = size_t(-node);
        // Bits left over mean that a shorter code already ends on this path.
        EXPECT_EQ(bit, 0) << name << " code of " << entry << " is longer than its path";
        EXPECT_EQ(codes[leaf], codes[entry]) << name << " " << entry;
        EXPECT_EQ(lengths[leaf], lengths[entry]) << name << " " << entry;
        if (leaf != entry) ++shared;
    }
    return shared;
}

// Each category's vectors fill a region, and its code table has one entry
// per vector of levels 0 to max_bin.
template <size_t Entries>
void CheckVectorGeometry(int category, const uint16_t (&)[Entries]) {
    using namespace g7221c::table;
    // Counts the combinations as (max_bin + 1) to the power of the dimension. Vectors of 2 values
    // with a max_bin of 13 would need 14 * 14 = 196 entries.
    size_t vectors = 1;
    for (int j = 0; j < vector_dimension[category]; ++j) vectors *= size_t(max_bin[category] + 1);
    EXPECT_EQ(vectors, Entries) << category;
    // A region has 20 coefficients, so for example vectors of 2 must come ten to a region.
    EXPECT_EQ(vector_dimension[category] * number_of_vectors[category], 20) << category;
}

TEST(CodeTables, EveryCodeWordDecodesToAVectorThatOwnsIt) {
    using namespace g7221c::table;
    CheckVectorGeometry(0, mlt_sqvh_code_category_0);
    CheckVectorGeometry(1, mlt_sqvh_code_category_1);
    CheckVectorGeometry(2, mlt_sqvh_code_category_2);
    CheckVectorGeometry(3, mlt_sqvh_code_category_3);
    CheckVectorGeometry(4, mlt_sqvh_code_category_4);
    CheckVectorGeometry(5, mlt_sqvh_code_category_5);
    CheckVectorGeometry(6, mlt_sqvh_code_category_6);
    int shared = 0;
    shared += CheckTree(mlt_decoder_tree_category_0, mlt_sqvh_code_category_0, mlt_sqvh_bitcount_category_0, "0");
    shared += CheckTree(mlt_decoder_tree_category_1, mlt_sqvh_code_category_1, mlt_sqvh_bitcount_category_1, "1");
    shared += CheckTree(mlt_decoder_tree_category_2, mlt_sqvh_code_category_2, mlt_sqvh_bitcount_category_2, "2");
    shared += CheckTree(mlt_decoder_tree_category_3, mlt_sqvh_code_category_3, mlt_sqvh_bitcount_category_3, "3");
    shared += CheckTree(mlt_decoder_tree_category_4, mlt_sqvh_code_category_4, mlt_sqvh_bitcount_category_4, "4");
    shared += CheckTree(mlt_decoder_tree_category_5, mlt_sqvh_code_category_5, mlt_sqvh_bitcount_category_5, "5");
    shared += CheckTree(mlt_decoder_tree_category_6, mlt_sqvh_code_category_6, mlt_sqvh_bitcount_category_6, "6");
    // The sum over the seven categories of entries whose word leads to another entry's leaf. A
    // table edit that adds or removes such sharing changes it, even if each tree still passes its
    // own checks.
    EXPECT_EQ(shared, 225);
    // Starts at 1 because the first region's power is sent as an absolute value and only the later
    // ones as differences. Here no two entries may share a word, hence the expected 0.
    for (int region = 1; region < 28; ++region) {
        EXPECT_EQ(CheckTree(differential_region_power_decoder_tree[region], differential_region_power_codes[region],
                            differential_region_power_bits[region], "envelope " + std::to_string(region)),
                  0);
    }
}

}  // namespace
