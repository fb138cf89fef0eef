// What the engine sees of the H.264 decoder filter: its class and the five
// interfaces it offers, each method at its fixed slot (QueryInterface,
// AddRef, Release are slots 0, 1, 2). Slots marked "not offered" keep the
// layout and answer E_NOTIMPL.
#pragma once

#include "winport/com.h"

inline constexpr CLSID CLSID_H264DecoderFilter = {0xFCA153E1, 0x4994, 0x46DB, {0xAB, 0x38, 0x52, 0x8B, 0x2F, 0xC1, 0xD4, 0xB7}};

// Decoding options. Every put answers E_INVALIDARG for a value it does not
// offer, VFW_E_WRONG_STATE while the filter is not stopped.
struct IH264VDecParam : IUnknown {
    WINPORT_INTERFACE(IUnknown, {0x864B9976, 0x4EB0, 0x4A9B, {0x86, 0x38, 0xDB, 0x51, 0x0C, 0x67, 0xB1, 0x26}});
    virtual HRESULT get_DecErrorSkip(int32_t* value) = 0;  // 3
    // 4: 0, the only mode: a unit that fails is reported, and units are
    // skipped until the next IDR picture.
    virtual HRESULT put_DecErrorSkip(int32_t value) = 0;
    virtual HRESULT get_PacketLossSkip(int32_t* value) = 0;  // 5
    // 6: 0, the only mode: a unit whose references were lost decodes as
    // far as it can and is reported when the decoder finds it damaged.
    virtual HRESULT put_PacketLossSkip(int32_t value) = 0;
    virtual HRESULT Reserved7() = 0;   // 7, not offered
    virtual HRESULT Reserved8() = 0;   // 8, not offered
    virtual HRESULT Reserved9() = 0;   // 9, not offered
    virtual HRESULT Reserved10() = 0;  // 10, not offered
    virtual HRESULT get_UseDXVA2(int32_t* value) = 0;  // 11
    // 12: 0, decoding in software; hardware decoding (1) is not offered.
    virtual HRESULT put_UseDXVA2(int32_t value) = 0;
    virtual HRESULT Reserved13() = 0;  // 13, not offered
    virtual HRESULT Reserved14() = 0;  // 14, not offered
    virtual HRESULT Reserved15() = 0;  // 15, not offered
    virtual HRESULT Reserved16() = 0;  // 16, not offered
    virtual HRESULT Reserved17() = 0;  // 17, not offered
    virtual HRESULT get_OutputImageWidth(int32_t* value) = 0;  // 18
    // 19 and 21: a fixed output size that every picture is scaled to; 0
    // (in either) = no fixed size.
    virtual HRESULT put_OutputImageWidth(int32_t value) = 0;
    virtual HRESULT get_OutputImageHeight(int32_t* value) = 0;  // 20
    virtual HRESULT put_OutputImageHeight(int32_t value) = 0;   // 21
    virtual HRESULT get_UpdateOutputImageSize(int32_t* value) = 0;  // 22
    // 23: 1 = the output type follows the decoded size (the new type rides
    // on the first sample of that size); 0 = pictures are scaled to the size
    // the output connected with.
    virtual HRESULT put_UpdateOutputImageSize(int32_t value) = 0;
};

// The decoded frame rate.
struct IH264VDecProbe : IUnknown {
    WINPORT_INTERFACE(IUnknown, {0x1D968205, 0xC952, 0x4FB9, {0xBC, 0x32, 0xEE, 0xF0, 0x81, 0xB4, 0xB0, 0x7C}});
    virtual HRESULT Reserved3() = 0;  // 3, not offered
    virtual HRESULT Reserved4() = 0;  // 4, not offered
    virtual HRESULT Reserved5() = 0;  // 5, not offered
    virtual HRESULT Reserved6() = 0;  // 6, not offered
    virtual HRESULT Reserved7() = 0;  // 7, not offered
    virtual HRESULT Reserved8() = 0;  // 8, not offered
    virtual HRESULT Reserved9() = 0;  // 9, not offered
    // 10: how often the reported rate is measured anew, in ms (1 and up).
    virtual HRESULT put_RateRefreshMs(int32_t ms) = 0;
    virtual HRESULT get_RateRefreshMs(int32_t* ms) = 0;  // 11
    // 12: the span of recent pictures the rate is measured over, in ms (1 and up).
    virtual HRESULT put_RateWindowMs(int32_t ms) = 0;
    virtual HRESULT get_RateWindowMs(int32_t* ms) = 0;  // 13
    virtual HRESULT get_DecodedFrames(int32_t* count) = 0;  // 14: pictures delivered
    virtual HRESULT get_FailedUnits(int32_t* count) = 0;   // 15: units reported as failed
    // 16: frames per second over the window; 0.0 before two pictures.
    virtual HRESULT GetCurrentFrameRate(double* fps) = 0;
};

// Held by the engine while the graph exists.
struct IH264VDecProbeAux : IUnknown {
    WINPORT_INTERFACE(IUnknown, {0x623DC05D, 0x8D64, 0x4842, {0xBA, 0xC3, 0x6C, 0xF5, 0xDC, 0x96, 0xA8, 0xF7}});
};

// Held by the engine while the graph exists.
struct IH264VDecDebug : IUnknown {
    WINPORT_INTERFACE(IUnknown, {0xF310AC7A, 0x5AF1, 0x4BDC, {0x84, 0xE0, 0xED, 0xAB, 0x5B, 0xF7, 0xC1, 0x64}});
};

struct IH264VDecDebugStatus : IUnknown {
    WINPORT_INTERFACE(IUnknown, {0x3CC6B0E4, 0x11CB, 0x41F9, {0xAD, 0xF4, 0x93, 0xEA, 0x57, 0x21, 0x80, 0x7A}});
    virtual HRESULT Reserved3() = 0;  // 3, not offered
    virtual HRESULT Reserved4() = 0;  // 4, not offered
    // 5: status 1 when the last unit received failed to decode, was skipped
    // while waiting for an IDR picture or was not an H.264 unit, else 0;
    // received = units received so far.
    virtual HRESULT GetStatus(int32_t* status, int32_t* received) = 0;
};

inline constexpr IID IID_IH264VDecParam = IH264VDecParam::kIID;
inline constexpr IID IID_IH264VDecProbe = IH264VDecProbe::kIID;
inline constexpr IID IID_IH264VDecProbeAux = IH264VDecProbeAux::kIID;
inline constexpr IID IID_IH264VDecDebug = IH264VDecDebug::kIID;
inline constexpr IID IID_IH264VDecDebugStatus = IH264VDecDebugStatus::kIID;
