// Pictures of a simulated camera from a file: planar YUV 4:2:0 (I420) frames,
// either back to back (raw) or in a YUV4MPEG2 stream (Y4M, 4:2:0 only), all of
// the size the camera streams. Frame n is picture n modulo the file's count,
// so a short file loops. The pictures are studio-range BT.601, and the other
// subtypes are converted from them as a camera's pipeline would.
#pragma once

#include "winport/dshow_types.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace winport::sim {

class PictureFile {
public:
    PictureFile() = default;
    ~PictureFile();
    PictureFile(const PictureFile&) = delete;
    PictureFile& operator=(const PictureFile&) = delete;

    // Opens the file for pictures of width x height; false with the reason.
    bool Open(const std::string& path, LONG width, LONG height, std::string* error);
    void Close();
    bool IsOpen() const { return file_ != nullptr; }
    // Picture `index` (looping) in I420; false when the file cannot be read.
    bool Read(int64_t index, std::vector<BYTE>* i420);

private:
    FILE* file_ = nullptr;
    size_t picture_bytes_ = 0;
    std::vector<long> offsets_;  // where each picture's bytes begin
};

// One I420 picture in `subtype` (I420, IYUV, YUY2, or RGB24 as a bottom-up
// bitmap); false for another subtype or a buffer smaller than the image.
bool ConvertI420(const BYTE* i420, LONG width, LONG height, const GUID& subtype, BYTE* out, size_t bytes);

// One I420 picture as top-down rows of blue, green, red, `stride` bytes apart.
void I420ToBgr(const BYTE* i420, LONG width, LONG height, BYTE* firstRow, ptrdiff_t stride);

}  // namespace winport::sim
