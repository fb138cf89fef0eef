// Codec control started around each test, with a recorder in place of the
// host's encoded-audio callback and of the decoded-audio sink.
#pragma once

#include "codec/audio_path.h"
#include "codec/codec_container.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace audio_test {

struct Recorded {
    std::vector<int> lengths;
    std::vector<uint8_t> bytes;
    int nullBlocks = 0;
    const void* last = nullptr;

    // The bytes are copied because the caller's buffer is reused for later frames; last keeps only
    // the address, for comparison. A null block still adds its length.
    void Add(const void* data, int length) {
        lengths.push_back(length);
        last = data;
        if (!data) {
            ++nullBlocks;
            return;
        }
        const auto* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + length);
    }
    // A trailing odd byte is dropped: 5 bytes give 2 samples.
    std::vector<short> Samples() const {
        std::vector<short> samples(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        return samples;
    }
};

// Global because the callbacks receive no context pointer.
inline Recorded g_encoded;
inline Recorded g_decoded;

inline void ORVANE_CALL RecordEncoded(const void* data, int length) { g_encoded.Add(data, length); }
inline int ORVANE_CALL RecordDecoded(const void* pcm, int bytes) {
    g_decoded.Add(pcm, bytes);
    return 0;
}

inline AudioCodecParams PathParams(int codec, int bitRate) {
    AudioCodecParams params{};
    params.codec = codec;
    params.bitRate = bitRate;
    params.onEncodedAudio = RecordEncoded;
    params.decodedSink = RecordDecoded;
    return params;
}

class AudioPathTest : public ::testing::Test {
protected:
    // The critical sections come before every other container call, and the recorders are emptied
    // because they outlive a test.
    void SetUp() override {
        CodecCont_initCriticalSections();
        ASSERT_EQ(CodecCont_init(), 0);
        g_encoded = {};
        g_decoded = {};
    }
    // Undoes SetUp in reverse order, closing the coders first. Tests that opened nothing, or
    // already closed, come through here too.
    void TearDown() override {
        CodecCont_closeAudioEncoder();
        CodecCont_closeAudioDecoder();
        CodecCont_uninit();
        CodecCont_deleteCriticalSections();
    }
};

}  // namespace audio_test
