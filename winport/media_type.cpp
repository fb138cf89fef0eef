/*
 * Keeps the ownership rules of media-type records in one place: the format block comes from the
 * task allocator, and pUnk holds a counted reference. CopyMediaType and ClearMediaType are the
 * base pair; the heap record functions and the MediaType class are built on them. MakeVideoType
 * and MakePcmType fill a MediaType's plain fields first, then hand a header built on the stack to
 * SetFormat, which copies it.
 */
#include "winport/media_type.h"

#include <cstring>

namespace winport {

// Overwrites dst without freeing what it held, so dst must be raw, zeroed or already cleared. It
// must not be src itself, because the format pointer is nulled before it is read.
HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE& src) {
    *dst = src;
    // The struct assignment copied src's pointer. Dropping it keeps two records from freeing the
    // same block, and a size without a pointer, or the reverse, ends up as no format at all.
    dst->pbFormat = nullptr;
    dst->cbFormat = 0;
    if (src.cbFormat && src.pbFormat) {
        dst->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(src.cbFormat));
        if (!dst->pbFormat) {
            // No reference has been taken yet, so the borrowed pointer is dropped; otherwise a
            // later ClearMediaType would release one that dst never owned.
            dst->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(dst->pbFormat, src.pbFormat, src.cbFormat);
        dst->cbFormat = src.cbFormat;
    }
    if (dst->pUnk) dst->pUnk->AddRef();
    return S_OK;
}

// Nulls what it frees, so a second clear does nothing. The GUIDs and the sample fields keep their
// values.
void ClearMediaType(AM_MEDIA_TYPE* type) {
    if (type->pbFormat) CoTaskMemFree(type->pbFormat);
    type->pbFormat = nullptr;
    type->cbFormat = 0;
    if (type->pUnk) type->pUnk->Release();
    type->pUnk = nullptr;
}

AM_MEDIA_TYPE* CreateMediaTypeCopy(const AM_MEDIA_TYPE& src) {
    auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!type) return nullptr;
    // A failed copy leaves neither a block nor a reference behind, so freeing the bare record is
    // enough.
    if (FAILED(CopyMediaType(type, src))) {
        CoTaskMemFree(type);
        return nullptr;
    }
    return type;
}

void DestroyMediaType(AM_MEDIA_TYPE* type) {
    if (!type) return;
    ClearMediaType(type);
    CoTaskMemFree(type);
}

// The test is one-sided: video with a null subtype and format type matches video/RGB24/VideoInfo,
// but not the other way round. The format blocks are not compared.
bool MediaTypeMatches(const AM_MEDIA_TYPE& partial, const AM_MEDIA_TYPE& full) {
    if (partial.majortype != GUID_NULL && partial.majortype != full.majortype) return false;
    if (partial.subtype != GUID_NULL && partial.subtype != full.subtype) return false;
    if (partial.formattype != GUID_NULL && partial.formattype != full.formattype) return false;
    return true;
}

// The sizes are compared before the bytes, so memcmp stays inside both blocks, and empty blocks
// are equal whatever their pointers. Sample size and the flags play no part.
bool MediaTypesEqual(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
    return a.majortype == b.majortype && a.subtype == b.subtype && a.formattype == b.formattype &&
           a.cbFormat == b.cbFormat && (a.cbFormat == 0 || std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0);
}

// The size is checked before the cast, so the whole header can be read. The result points into the
// type's own block and dies when that is cleared or replaced.
const VIDEOINFOHEADER* VideoInfo(const AM_MEDIA_TYPE& type) {
    if (type.formattype != FORMAT_VideoInfo || type.cbFormat < sizeof(VIDEOINFOHEADER) || !type.pbFormat)
        return nullptr;
    return reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
}

VIDEOINFOHEADER* VideoInfo(AM_MEDIA_TYPE& type) {
    return const_cast<VIDEOINFOHEADER*>(VideoInfo(static_cast<const AM_MEDIA_TYPE&>(type)));
}

const WAVEFORMATEX* WaveFormat(const AM_MEDIA_TYPE& type) {
    if (type.formattype != FORMAT_WaveFormatEx || type.cbFormat < sizeof(WAVEFORMATEX) || !type.pbFormat)
        return nullptr;
    return reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
}

// Zeroed pointers are what let the destructor and SetFormat run on a type that was never filled;
// the zero major type also makes it IsEmpty.
MediaType::MediaType() { std::memset(&type_, 0, sizeof(type_)); }

MediaType::MediaType(const AM_MEDIA_TYPE& type) : MediaType() { CopyMediaType(&type_, type); }

MediaType::MediaType(const MediaType& other) : MediaType(other.type_) {}

MediaType& MediaType::operator=(const MediaType& other) {
    // Clearing first would free the very block to be copied if both sides were the same object.
    if (this != &other) {
        ClearMediaType(&type_);
        CopyMediaType(&type_, other.type_);
    }
    return *this;
}

MediaType::~MediaType() { ClearMediaType(&type_); }

// The old block is freed before the copy, so `bytes` must not point into it. Size 0 sets the
// format type and leaves no block.
void MediaType::SetFormat(const GUID& formatType, const void* bytes, ULONG size) {
    if (type_.pbFormat) CoTaskMemFree(type_.pbFormat);
    type_.pbFormat = nullptr;
    type_.cbFormat = 0;
    type_.formattype = formatType;
    if (size == 0) return;
    type_.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(size));
    if (!type_.pbFormat) return;
    std::memcpy(type_.pbFormat, bytes, size);
    // Set last, so a failed allocation leaves size 0 beside the null pointer.
    type_.cbFormat = size;
}

int BitsPerPixel(const GUID& subtype) {
    if (subtype == MEDIASUBTYPE_RGB24) return 24;
    if (subtype == MEDIASUBTYPE_RGB32) return 32;
    if (subtype == MEDIASUBTYPE_YUY2) return 16;
    // 4:2:0 has 8 bits of luma per pixel and two chroma samples shared by four pixels: 8 + 2 + 2 =
    // 12.
    if (subtype == MEDIASUBTYPE_I420 || subtype == MEDIASUBTYPE_IYUV || subtype == MEDIASUBTYPE_NV12) return 12;
    if (subtype == MEDIASUBTYPE_MJPG) return 24;  // an upper bound for the compressed size
    return 0;
}

DWORD ImageBytes(const GUID& subtype, LONG width, LONG height) {
    int bits = BitsPerPixel(subtype);
    if (bits == 0 || width <= 0 || height == 0) return 0;
    // A negative height marks a top-down picture, which takes as many bytes as a bottom-up one.
    DWORD rows = static_cast<DWORD>(height < 0 ? -height : height);
    if (subtype == MEDIASUBTYPE_RGB24 || subtype == MEDIASUBTYPE_RGB32) {
        // Rounds the row up to whole 32-bit words: 3 pixels of RGB24 are 72 bits, (72 + 31) / 32 =
        // 3 words, so 12 bytes.
        DWORD stride = ((static_cast<DWORD>(width) * bits + 31) / 32) * 4;
        return stride * rows;
    }
    if (bits == 12) {  // 4:2:0: the chroma planes cover an odd last column and row too
        const DWORD w = static_cast<DWORD>(width);
        // For 3 x 3 this gives 9 + 2 * 2 * 2 = 17 bytes, where 12 bits per pixel would give only
        // 13.
        return w * rows + 2 * ((w + 1) / 2) * ((rows + 1) / 2);
    }
    return static_cast<DWORD>(width) * rows * bits / 8;
}

MediaType MakeVideoType(const GUID& subtype, LONG width, LONG height, REFERENCE_TIME frameInterval) {
    MediaType result;
    AM_MEDIA_TYPE& mt = result.Get();
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = subtype;
    mt.bFixedSizeSamples = subtype == MEDIASUBTYPE_MJPG ? FALSE : TRUE;
    mt.bTemporalCompression = FALSE;
    mt.lSampleSize = ImageBytes(subtype, width, height);
    VIDEOINFOHEADER vih{};
    vih.rcSource = {0, 0, width, height};
    vih.rcTarget = vih.rcSource;
    vih.AvgTimePerFrame = frameInterval;
    // Bytes to bits, times the 100 ns units in a second, over the interval: 921600 bytes every
    // 400000 units is 184320000 bits per second. The ull factor keeps the product in 64 bits, and
    // the test avoids dividing by zero.
    if (frameInterval > 0) vih.dwBitRate = static_cast<DWORD>(mt.lSampleSize * 8ull * 10000000ull / frameInterval);
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = width;
    vih.bmiHeader.biHeight = height;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = static_cast<WORD>(BitsPerPixel(subtype));
    bool rgb = subtype == MEDIASUBTYPE_RGB24 || subtype == MEDIASUBTYPE_RGB32;
    // The subtype GUIDs of FOURCC formats carry the code in Data1, which is what biCompression
    // expects; RGB uses BI_RGB instead.
    vih.bmiHeader.biCompression = rgb ? BI_RGB : subtype.Data1;
    vih.bmiHeader.biSizeImage = mt.lSampleSize;
    result.SetFormat(FORMAT_VideoInfo, &vih, sizeof(vih));
    return result;
}

MediaType MakePcmType(WORD channels, DWORD samplesPerSecond, WORD bitsPerSample) {
    MediaType result;
    AM_MEDIA_TYPE& mt = result.Get();
    mt.majortype = MEDIATYPE_Audio;
    mt.subtype = MEDIASUBTYPE_PCM;
    mt.bFixedSizeSamples = TRUE;
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = channels;
    wfx.nSamplesPerSec = samplesPerSecond;
    wfx.wBitsPerSample = bitsPerSample;
    // One sample frame over all channels: 2 channels of 16 bits make 4 bytes, so 44100 Hz gives
    // 176400 bytes per second.
    wfx.nBlockAlign = static_cast<WORD>(channels * bitsPerSample / 8);
    wfx.nAvgBytesPerSec = wfx.nBlockAlign * samplesPerSecond;
    mt.lSampleSize = wfx.nBlockAlign;
    result.SetFormat(FORMAT_WaveFormatEx, &wfx, sizeof(wfx));
    return result;
}

}  // namespace winport
