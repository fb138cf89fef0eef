// Media-type helpers of the stand-in: copying and freeing records, partial
// matching, and building the video and audio types that devices offer.
#pragma once

#include "winport/dshow_types.h"

namespace winport {

// Deep copy into dst (format block from the task allocator, pUnk referenced).
HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE& src);
// Frees a record's format block and pUnk; the record itself stays.
void ClearMediaType(AM_MEDIA_TYPE* type);
// A task-allocator record holding a deep copy, as enumerators and
// IAMStreamConfig hand out; null when memory runs out.
AM_MEDIA_TYPE* CreateMediaTypeCopy(const AM_MEDIA_TYPE& src);
// Frees such a record with its contents.
void DestroyMediaType(AM_MEDIA_TYPE* type);

// True when every field of `partial` that is not GUID_NULL (major type,
// subtype, format type) agrees with `full`.
bool MediaTypeMatches(const AM_MEDIA_TYPE& partial, const AM_MEDIA_TYPE& full);
// Same major type, subtype, format type and format block.
bool MediaTypesEqual(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b);

// The headers inside a type, or null when the type does not carry one.
const VIDEOINFOHEADER* VideoInfo(const AM_MEDIA_TYPE& type);
VIDEOINFOHEADER* VideoInfo(AM_MEDIA_TYPE& type);
const WAVEFORMATEX* WaveFormat(const AM_MEDIA_TYPE& type);

// An owned media type: the record and its format block live and die with it.
class MediaType {
public:
    MediaType();
    explicit MediaType(const AM_MEDIA_TYPE& type);
    MediaType(const MediaType& other);
    MediaType& operator=(const MediaType& other);
    ~MediaType();

    AM_MEDIA_TYPE& Get() { return type_; }
    const AM_MEDIA_TYPE& Get() const { return type_; }
    const AM_MEDIA_TYPE* operator->() const { return &type_; }
    bool IsEmpty() const { return type_.majortype == GUID_NULL; }
    // Replaces the format block with a copy of `bytes`.
    void SetFormat(const GUID& formatType, const void* bytes, ULONG size);

private:
    AM_MEDIA_TYPE type_;
};

// Bits per pixel and image bytes of the video subtypes the stand-in knows
// (RGB24, RGB32, YUY2, I420, IYUV, NV12, MJPG); 0 for others. RGB rows are
// padded to 4 bytes as bitmaps are.
int BitsPerPixel(const GUID& subtype);
DWORD ImageBytes(const GUID& subtype, LONG width, LONG height);

// A VideoInfo type: the header describes width x height of the subtype at the
// given frame interval (100 ns).
MediaType MakeVideoType(const GUID& subtype, LONG width, LONG height, REFERENCE_TIME frameInterval);
// A WaveFormatEx PCM type.
MediaType MakePcmType(WORD channels, DWORD samplesPerSecond, WORD bitsPerSample);

}  // namespace winport
