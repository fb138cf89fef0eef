// Writes the kept seed corpus of the fuzz targets from real encoder output:
// x264 streams (whole access units and single NAL units, a size change
// mid-stream, sequence parameter sets with huge sizes, megabyte units of one
// kind of NAL unit, damaged units and the edge-length records) and frames of
// the engine's own audio encoders.
// Usage: make_seeds FOLDER (writes FOLDER/decode_video, FOLDER/decode_audio).
#include "api/orvane.h"
#include "codec/audio_path.h"
#include "codec/codec_container.h"
#include "engine/module.h"
#include "fuzz/fuzz_units.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "tests/codec/decoded_video.h"
#include "tests/components/sequence_parameters_writer.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using Bytes = std::vector<uint8_t>;
using fuzz_units::AppendRecord;

// Missing parent folders are created as well, and a seed of the same name is overwritten, so a
// second run replaces the files in place.
void Write(const std::filesystem::path& folder, const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Every unit becomes a kAsIs record: 300 bytes are stored as 0, 0x2C, 0x01 and then the bytes.
// AppendRecord cuts a unit at 65535 bytes, the most its length field can hold.
Bytes Records(const std::vector<Bytes>& units) {
    Bytes input;
    for (const Bytes& unit : units) AppendRecord(input, unit);
    return input;
}

// The code below indexes small[0] to small[3], so the small stream has to yield at least four
// access units.
void VideoSeeds(const std::filesystem::path& folder) {
    const std::vector<Bytes> small = decoded_video::EncodeStream(160, 90, 8, 4);
    const std::vector<Bytes> larger = decoded_video::EncodeStream(320, 180, 8, 4);
    Write(folder, "stream_320x180", Records(larger));

    // The larger stream follows the small one without a break, so one open decoder meets both
    // sizes.
    std::vector<Bytes> changing = small;
    changing.insert(changing.end(), larger.begin(), larger.end());
    Write(folder, "size_change_mid_stream", Records(changing));

    std::vector<Bytes> nals;
    // Each NAL unit becomes a record of its own behind a four-byte start code, so one access unit
    // reaches the decoder over several calls.
    for (const Bytes& unit : small)
        for (const h264test::Nal& nal : h264test::SplitNals(unit)) {
            Bytes one = {0, 0, 0, 1};
            one.insert(one.end(), nal.data, nal.data + nal.length);
            nals.push_back(one);
        }
    Write(folder, "single_nal_units", Records(nals));

    // Huge sizes in the sequence parameters, in place of the stream's own:
    // sizes libavcodec takes (32768x7104, also with scaling lists, as field
    // pairs, with a picture order cycle) and sizes beyond its exp-Golomb codes.
    using h264test::SequenceFields;
    // Sizes count in macroblocks of 16 pixels: 2048 x 444 gives 32768x7104. With framesOnly false
    // a map unit covers two macroblock rows, so 128 x 128 gives 2048x4096.
    const struct {
        const char* name;
        SequenceFields fields;
    } kHuge[] = {
        {"huge_sps_32768x7104", {.widthMbs = 2048, .heightMapUnits = 444}},
        {"huge_sps_32768x7104_scaling_lists",
         {.profile = 100, .level = 40, .widthMbs = 2048, .heightMapUnits = 444, .scalingLists = true}},
        {"huge_sps_2048x4096_field_pairs", {.widthMbs = 128, .heightMapUnits = 128, .framesOnly = false}},
        {"huge_sps_poc_cycle_8192x8192", {.widthMbs = 512, .heightMapUnits = 512, .pocType = 1, .pocCycle = {1, -1, 2}}},
        {"huge_sps_8192x8192_mbs", {.widthMbs = 8192, .heightMapUnits = 8192}},
        {"huge_sps_100000x2_mbs", {.widthMbs = 100000, .heightMapUnits = 2}},
        {"huge_sps_1x65535_mbs", {.widthMbs = 1, .heightMapUnits = 65535}},
    };
    // Only the first access unit gets the replaced parameter set. The two that follow are the
    // stream's own, so their slices are decoded against the false size.
    for (const auto& huge : kHuge) {
        const Bytes first = h264test::WithSequenceParameterSet(small[0], h264test::SequenceParameterSet(huge.fields));
        Write(folder, huge.name, Records({first, small[1], small[2]}));
    }

    // Megabyte units of one kind of NAL unit over and over: parameter sets,
    // slices of one picture, supplemental information, access unit
    // delimiters, and the 32768x7104 parameter set.
    Bytes parameterSets, slices, supplemental;
    // Types 7 and 8 are the sequence and picture parameter sets and type 6 is supplemental
    // information; whatever else the first access unit holds goes to the slices.
    for (const h264test::Nal& nal : h264test::SplitNals(small[0])) {
        Bytes& into = nal.type == 7 || nal.type == 8 ? parameterSets : nal.type == 6 ? supplemental : slices;
        into.insert(into.end(), {0, 0, 0, 1});
        into.insert(into.end(), nal.data, nal.data + nal.length);
    }
    // This relies on entry 0 of kHuge being the plain 32768x7104 set, so new entries belong after
    // it.
    const Bytes hugeSet = h264test::SequenceParameterSet(kHuge[0].fields);
    for (const auto& [name, repeated] : {std::pair{"megabyte_of_parameter_sets", parameterSets},
                                         std::pair{"megabyte_of_slices", slices},
                                         std::pair{"megabyte_of_supplemental_information", supplemental},
                                         std::pair{"megabyte_of_delimiters", Bytes{0, 0, 1, 9, 0xF0}},
                                         std::pair{"megabyte_of_huge_sps", hugeSet}}) {
        // A real access unit comes first so that the decoder is already running when the megabyte
        // unit arrives, and another follows it to exercise decoding afterwards.
        Bytes input = Records({small[0]});
        // The record stores the parameter sets and the repeated part just once. The megabyte
        // arises when the seed is replayed: Stretched then repeats the whole record, so the
        // parameter sets recur in every round and the seed file stays small.
        Bytes first = parameterSets;
        first.insert(first.end(), repeated.begin(), repeated.end());
        AppendRecord(input, first, fuzz_units::kOneMegabyte);
        AppendRecord(input, small[1]);
        Write(folder, name, input);
    }

    std::vector<Bytes> damaged = small;
    damaged[2].resize(damaged[2].size() / 2);  // truncated
    // Starting a third of the way in spares the start code and the first headers of a unit of
    // ordinary size. In a unit of 300 bytes this changes bytes 100, 107 and so on up to 296, 29 in
    // all.
    for (size_t i = damaged[3].size() / 3; i < damaged[3].size(); i += 7) damaged[3][i] ^= 0x10;  // bits flipped
    Write(folder, "truncated_and_flipped", Records(damaged));

    Bytes edges = Records({small[0]});
    // The empty record carries no bytes, yet on replay it makes two calls, with lengths 0 and -1.
    // The kOverLargest record below grows to 1920 * 1080 * 3 + 1 = 6220801 bytes.
    AppendRecord(edges, {}, fuzz_units::kEmpty);
    AppendRecord(edges, small[1], fuzz_units::kOneMegabyte);
    AppendRecord(edges, small[1], fuzz_units::kOverLargest);
    AppendRecord(edges, small[1]);
    Write(folder, "edge_lengths", edges);
}

// The encoder's callback has no context argument, so the frames are gathered in a global.
std::vector<Bytes> g_frames;

// The bytes are copied, so the frame does not depend on the encoder's buffer after the callback
// returns.
void ORVANE_CALL KeepFrame(const void* data, int length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    g_frames.emplace_back(bytes, bytes + length);
}

void AudioSeeds(const std::filesystem::path& folder) {
    // The choice byte has to agree with OpenDecoder in the audio fuzzer: 0 selects codec 1, and 1
    // to 3 select codec 2 at 24000, 32000 and 48000. The sample counts are 20 ms frames, 320 at 16
    // kHz and 640 at 32 kHz.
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
        // Cleared before the encoder opens, so that no frame of the previous codec ends up in this
        // seed. A codec whose encoder does not open gets no seed, and the loop goes on.
        g_frames.clear();
        if (CodecCont_openAudioEncoder(&params) != 0) continue;
        std::vector<short> pcm(static_cast<size_t>(c.samples));
        // n runs on across the frames, so the tone has no jump at frame boundaries. The sine plus
        // a spread of -1000 to 999 stays within about 9000 either way, well inside a short.
        for (int frame = 0, n = 0; frame < 12; ++frame) {
            for (short& s : pcm) {
                ++n;
                s = static_cast<short>(8000 * std::sin(n * 0.07) + (n * 7919 % 2000) - 1000);
            }
            // The length is in bytes: 640 samples are passed as 1280.
            CodecCont_encodeAudio(pcm.data(), int(pcm.size() * sizeof(short)));
        }
        CodecCont_closeAudioEncoder();
        // The choice byte leads the input, ahead of the records, because the fuzzer takes it off
        // before it splits the rest into units.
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
    // Declared ahead of the module's attach so that the capture covers the whole run. Codec
    // control is initialised after the attach and shut down before the detach.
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
