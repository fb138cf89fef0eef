// Writes the kept seed corpus of the fuzz targets from real encoder output:
// x264 streams (whole access units and single NAL units, a size change
// mid-stream, a sequence parameter set with huge sizes, damaged units and the
// edge-length records) and frames of the engine's own audio encoders.
// Usage: make_seeds FOLDER (writes FOLDER/decode_video, FOLDER/decode_audio).
#include "api/orvane.h"
#include "codec/audio_path.h"
#include "codec/codec_container.h"
#include "engine/module.h"
#include "fuzz/fuzz_units.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "tests/codec/decoded_video.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using Bytes = std::vector<uint8_t>;
using fuzz_units::AppendRecord;

void Write(const std::filesystem::path& folder, const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes Records(const std::vector<Bytes>& units) {
    Bytes input;
    for (const Bytes& unit : units) AppendRecord(input, unit);
    return input;
}

// Exp-Golomb and plain bits of an RBSP, with emulation prevention on output.
class BitWriter {
public:
    void Bits(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) bits_.push_back((value >> i) & 1);
    }
    void Ue(uint32_t value) {
        const uint64_t coded = uint64_t{value} + 1;
        int length = 0;
        while ((coded >> length) > 1) ++length;
        Bits(0, length);
        for (int i = length; i >= 0; --i) bits_.push_back((coded >> i) & 1);
    }
    Bytes Nal(uint8_t header) {
        Bits(1, 1);  // stop bit
        while (bits_.size() % 8) bits_.push_back(0);
        Bytes out = {0, 0, 0, 1, header};
        int zeros = 0;
        for (size_t i = 0; i < bits_.size(); i += 8) {
            uint8_t byte = 0;
            for (int b = 0; b < 8; ++b) byte = static_cast<uint8_t>(byte << 1 | bits_[i + b]);
            if (zeros == 2 && byte <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            out.push_back(byte);
            zeros = byte == 0 ? zeros + 1 : 0;
        }
        return out;
    }

private:
    std::vector<int> bits_;
};

// A baseline sequence parameter set of widthMbs x heightMbs macroblocks.
Bytes SequenceParameterSet(uint32_t widthMbs, uint32_t heightMbs) {
    BitWriter w;
    w.Bits(66, 8);  // profile
    w.Bits(0, 8);   // constraints
    w.Bits(31, 8);  // level
    w.Ue(0);        // sps id
    w.Ue(0);        // log2 max frame num - 4
    w.Ue(2);        // picture order count type
    w.Ue(1);        // reference frames
    w.Bits(0, 1);   // gaps allowed
    w.Ue(widthMbs - 1);
    w.Ue(heightMbs - 1);
    w.Bits(1, 1);  // frames only
    w.Bits(1, 1);  // direct 8x8
    w.Bits(0, 1);  // no cropping
    w.Bits(0, 1);  // no VUI
    return w.Nal(0x67);
}

void VideoSeeds(const std::filesystem::path& folder) {
    const std::vector<Bytes> small = decoded_video::EncodeStream(160, 90, 8, 4);
    const std::vector<Bytes> larger = decoded_video::EncodeStream(320, 180, 8, 4);
    Write(folder, "stream_320x180", Records(larger));

    std::vector<Bytes> changing = small;
    changing.insert(changing.end(), larger.begin(), larger.end());
    Write(folder, "size_change_mid_stream", Records(changing));

    std::vector<Bytes> nals;
    for (const Bytes& unit : small)
        for (const h264test::Nal& nal : h264test::SplitNals(unit)) {
            Bytes one = {0, 0, 0, 1};
            one.insert(one.end(), nal.data, nal.data + nal.length);
            nals.push_back(one);
        }
    Write(folder, "single_nal_units", Records(nals));

    // Huge sizes in the sequence parameters, in place of the stream's own.
    for (auto [w, h] : {std::pair{8192u, 8192u}, std::pair{100000u, 2u}, std::pair{1u, 65535u}}) {
        Bytes first = SequenceParameterSet(w, h);
        for (const h264test::Nal& nal : h264test::SplitNals(small[0])) {
            if (nal.type == 7) continue;
            first.insert(first.end(), {0, 0, 0, 1});
            first.insert(first.end(), nal.data, nal.data + nal.length);
        }
        Write(folder, "huge_sps_" + std::to_string(w) + "x" + std::to_string(h), Records({first, small[1], small[2]}));
    }

    std::vector<Bytes> damaged = small;
    damaged[2].resize(damaged[2].size() / 2);  // truncated
    for (size_t i = damaged[3].size() / 3; i < damaged[3].size(); i += 7) damaged[3][i] ^= 0x10;  // bits flipped
    Write(folder, "truncated_and_flipped", Records(damaged));

    Bytes edges = Records({small[0]});
    AppendRecord(edges, {}, fuzz_units::kEmpty);
    AppendRecord(edges, small[1], fuzz_units::kOneMegabyte);
    AppendRecord(edges, small[1], fuzz_units::kOverLargest);
    AppendRecord(edges, small[1]);
    Write(folder, "edge_lengths", edges);
}

std::vector<Bytes> g_frames;

void ORVANE_CALL KeepFrame(const void* data, int length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    g_frames.emplace_back(bytes, bytes + length);
}

void AudioSeeds(const std::filesystem::path& folder) {
    const struct {
        uint8_t choice;
        int codec, bitRate, samples;
        const char* name;
    } kCodecs[] = {{0, 1, 64000, 320, "g722"},
                   {1, 2, 24000, 640, "g7221c_24k"},
                   {2, 2, 32000, 640, "g7221c_32k"},
                   {3, 2, 48000, 640, "g7221c_48k"}};
    for (const auto& c : kCodecs) {
        AudioCodecParams params{};
        params.codec = c.codec;
        params.bitRate = c.bitRate;
        params.onEncodedAudio = KeepFrame;
        g_frames.clear();
        if (CodecCont_openAudioEncoder(&params) != 0) continue;
        std::vector<short> pcm(static_cast<size_t>(c.samples));
        for (int frame = 0, n = 0; frame < 12; ++frame) {
            for (short& s : pcm) {
                ++n;
                s = static_cast<short>(8000 * std::sin(n * 0.07) + (n * 7919 % 2000) - 1000);
            }
            CodecCont_encodeAudio(pcm.data(), int(pcm.size() * sizeof(short)));
        }
        CodecCont_closeAudioEncoder();
        Bytes input = {c.choice};
        for (const Bytes& frame : g_frames) AppendRecord(input, frame);
        AppendRecord(input, {}, fuzz_units::kEmpty);
        Write(folder, c.name, input);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds FOLDER\n");
        return 2;
    }
    hostdb::LogCapture quiet;
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
    CodecCont_init();
    const std::filesystem::path folder(argv[1]);
    VideoSeeds(folder / "decode_video");
    AudioSeeds(folder / "decode_audio");
    CodecCont_uninit();
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
    return 0;
}
