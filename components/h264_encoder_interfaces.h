// What the engine sees of the H.264 encoder filter: its class and the three
// interfaces it offers, each method at its fixed slot (QueryInterface, AddRef,
// Release are slots 0, 1, 2). Slots marked "not offered" keep the layout and
// answer E_NOTIMPL.
#pragma once

#include "winport/variant.h"

inline constexpr CLSID CLSID_H264EncoderFilter = {0x28A64952, 0x7650, 0x4593, {0x9F, 0x53, 0x90, 0x9F, 0xF6, 0x39, 0x77, 0x56}};

// The set-up of the stream: named parameters, host values and the packet
// payload, closed by CommitParams. Every set-up call answers E_UNEXPECTED
// once committed.
struct IH264VEncParam : IUnknown {
    WINPORT_INTERFACE(IUnknown, {0xBDF8F486, 0x85A4, 0x489F, {0xA8, 0x8A, 0xC8, 0x6E, 0xA8, 0x09, 0x0F, 0xFA}});
    virtual HRESULT Reserved3() = 0;  // 3, not offered
    // 4, 7, 9 and 11: values the host hands through unchanged; accepted,
    // they do not change the stream.
    virtual HRESULT SetHostValue4(uint32_t value) = 0;
    virtual HRESULT Reserved5() = 0;  // 5, not offered
    virtual HRESULT Reserved6() = 0;  // 6, not offered
    virtual HRESULT SetHostValue7(uint32_t value) = 0;
    virtual HRESULT Reserved8() = 0;  // 8, not offered
    virtual HRESULT SetHostValue9(uint32_t value) = 0;
    virtual HRESULT Reserved10() = 0;  // 10, not offered
    virtual HRESULT SetHostValue11(uint32_t value) = 0;
    virtual HRESULT Reserved12() = 0;  // 12, not offered
    // 13: payload bytes per network packet, the largest unit in single-NAL mode.
    virtual HRESULT SetPayloadSize(uint32_t bytes) = 0;
    // 14: one named parameter as decimal text; E_INVALIDARG for an unknown
    // name or a value out of range.
    virtual HRESULT SetParam(const wchar_t* name, BSTR value) = 0;
    virtual HRESULT Reserved15() = 0;  // 15, not offered
    // 16: closes the set-up and opens the encoder with it.
    virtual HRESULT CommitParams() = 0;
};

struct IH264VEncIDR : IUnknown {
    WINPORT_INTERFACE(IUnknown, {0x4D4F86CD, 0x2FC5, 0x47E8, {0xBF, 0x9D, 0x74, 0x9B, 0x5D, 0xC2, 0x5B, 0xFE}});
    virtual HRESULT Reserved3() = 0;  // 3, not offered
    virtual HRESULT Reserved4() = 0;  // 4, not offered
    virtual HRESULT Reserved5() = 0;  // 5, not offered
    virtual HRESULT Reserved6() = 0;  // 6, not offered
    virtual HRESULT Reserved7() = 0;  // 7, not offered
    // 8: the next picture is coded as IDR. E_UNEXPECTED before CommitParams.
    virtual HRESULT InsertIDRFrame() = 0;
};

struct IH264VEncESRate : IUnknown {
    WINPORT_INTERFACE(IUnknown, {0x6FEAB60D, 0xC30D, 0x40E4, {0x89, 0xD7, 0x9F, 0x43, 0x9C, 0x10, 0xC6, 0x7D}});
    // 3: the elementary-stream rate in kbit/s, from the next picture on;
    // E_INVALIDARG for 0, E_UNEXPECTED before CommitParams.
    virtual HRESULT SetESRate(uint32_t kbps) = 0;
};

// The least rate, in kbit/s, at which the encoder sends pictures of a size:
// its rate-control buffer holds one intra picture of kIntraBitsPerPixel bits
// a pixel within kLongestBufferMs of the rate, so that an intra picture is
// never starved to grey nor waits long in the buffer. Asked for less, the
// encoder sends at this rate.
inline constexpr double kIntraBitsPerPixel = 0.4;
inline constexpr uint32_t kLongestBufferMs = 1500;
inline constexpr uint32_t IntraPictureBits(uint32_t width, uint32_t height) {
    return static_cast<uint32_t>(double(width) * height * kIntraBitsPerPixel);
}
inline constexpr uint32_t LeastRateKbps(uint32_t width, uint32_t height) {
    return (IntraPictureBits(width, height) + kLongestBufferMs - 1) / kLongestBufferMs;
}

inline constexpr IID IID_IH264VEncParam = IH264VEncParam::kIID;
inline constexpr IID IID_IH264VEncIDR = IH264VEncIDR::kIID;
inline constexpr IID IID_IH264VEncESRate = IH264VEncESRate::kIID;
