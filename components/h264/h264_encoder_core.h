// H.264 encoding over x264, without COM: the working part of the encoder filter.
// Set-up comes as named parameters (decimal text), host values, the packet
// payload size and a closing Open(); then each planar YUV 4:2:0 picture is
// encoded synchronously and its output handed to the unit callback before
// Encode() returns.
#pragma once

#include "winport/base.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

struct x264_t;
struct x264_nal_t;

class H264EncoderCore {
public:
    // One encoded unit in Annex B form: a single NAL unit in single-NAL mode,
    // else a whole access unit. idr marks the units of an IDR picture.
    using UnitCallback = std::function<void(const uint8_t* data, size_t length, bool idr)>;

    explicit H264EncoderCore(UnitCallback onUnit);
    ~H264EncoderCore();
    H264EncoderCore(const H264EncoderCore&) = delete;
    H264EncoderCore& operator=(const H264EncoderCore&) = delete;

    // One named parameter, its value as decimal text. S_OK when accepted;
    // E_INVALIDARG for an unknown name or a malformed or out-of-range value;
    // E_UNEXPECTED once the encoder is open.
    HRESULT SetParam(const wchar_t* name, const wchar_t* value);
    // The host's set-up values of slots 4, 7, 9 and 11: accepted, no effect on the stream.
    HRESULT SetHostValue(int slot, uint32_t value);
    // Bytes of payload per network packet: the largest NAL unit in single-NAL mode.
    HRESULT SetPayloadSize(uint32_t bytes);
    // Closes the set-up and opens x264 with everything given so far.
    HRESULT Open();

    // One picture of width * height * 3 / 2 bytes (Y, then U, then V).
    HRESULT Encode(const uint8_t* picture, size_t length);
    // The next picture is coded as IDR.
    HRESULT RequestIdr();
    // New target rate, applied from the next picture.
    HRESULT SetBitrateKbps(uint32_t kbps);

    bool IsOpen() const { return encoder_ != nullptr; }
    // The length Encode() takes: width * height * 3 / 2.
    size_t PictureBytes() const;

    // What the named parameters set, for the filter's media types and for tests.
    struct Settings {
        int width = 0;
        int height = 0;
        int frameRateMilli = 30000;
        int videoFormat = 5;  // unspecified
        int profile = 100;
        int level = 31;
        int bitrateKbps = 2000;
        int cpbBits = 0;  // 0: a buffer of 446 ms at the current rate (never less than an intra picture)
        int videoBufferBytes = 0;
        int chromaFormat = 1;
        int sliceCount = 1;
        int transform8x8 = 1;
        int quantMatrix = 1;
        int intraRefresh = 0;
        int singleNal = 0;
        int cabac = 1;
        int inputQueue = 0;
        int conformance = 0;
        int displayAspect = 0;
        int gopLength = 0;  // 0: no periodic IDR
        int openGop = 0;
        int intraMode = 0;
        int threads = 1;
        int realtimeSkip = 0;
        int realtimeDelay = 0;
        int idrTiming = 0;
        int motionSearch = -1;  // -1: the preset's
        int searchRange = 0;    // 0: the preset's
        int verticalRange = 0;  // 0: the level's
    };
    const Settings& CurrentSettings() const { return settings_; }

private:
    void ApplyPendingBitrate();
    void Deliver(const x264_nal_t* nals, int count, int frameBytes, bool idr);

    UnitCallback on_unit_;
    Settings settings_;
    uint32_t payload_bytes_ = 0;
    x264_t* encoder_ = nullptr;
    int64_t next_pts_ = 0;
    std::atomic<bool> idr_requested_{false};
    std::atomic<uint32_t> pending_kbps_{0};
};
