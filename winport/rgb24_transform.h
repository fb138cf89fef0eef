// A one-in, one-out video filter that turns each picture into RGB24 of the
// same size: rows bottom-up, bytes blue, green, red, each row padded to 4
// bytes, as bitmaps are. The colour converter and the Motion JPEG
// decompressor are two of them; they say which inputs they take and convert
// one picture.
#pragma once

#include "winport/transform_filter.h"

namespace winport {

class Rgb24Transform : public TransformFilter {
public:
    Rgb24Transform(REFCLSID clsid, const wchar_t* inputName, const wchar_t* outputName);

protected:
    HRESULT GetOutputType(int index, const AM_MEDIA_TYPE& in, AM_MEDIA_TYPE* out) override;
    HRESULT CheckTransform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) override;
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
    // One picture of the connected input type into rows of `stride` bytes.
    // S_OK: delivered; S_FALSE: nothing to deliver; a failure ends the stream.
    virtual HRESULT Convert(const AM_MEDIA_TYPE& in, const BYTE* data, LONG bytes, int width, int height, BYTE* out,
                            int stride) = 0;
};

}  // namespace winport
