/*
 * Finds where each picture of a raw I420 or Y4M file begins, reads pictures by index and converts
 * them to the camera's subtypes. Open tells the two layouts apart by the magic and fills offsets_,
 * after which Read needs only a seek and a read of picture_bytes_. The converters keep no state
 * and work on the buffer that Read fills, whose planes lie one after another: Y, U, V.
 */
#include "winport/sim/picture_file.h"

#include "winport/media_type.h"

#include <algorithm>
#include <cstring>

namespace winport::sim {
namespace {

constexpr char kY4mMagic[] = "YUV4MPEG2 ";
constexpr char kY4mFrame[] = "FRAME";

// One header line without its '\n'; false at the end of the file or past `most` bytes.
bool ReadLine(FILE* file, std::string* line, size_t most = 4096) {
    line->clear();
    for (int c; (c = std::fgetc(file)) != EOF;) {
        if (c == '\n') return true;
        if (line->size() >= most) return false;
        line->push_back(static_cast<char>(c));
    }
    return false;
}

// The value of a header field such as "W1280" or "C420jpeg", or empty.
std::string Field(const std::string& header, char tag) {
    size_t at = 0;
    while ((at = header.find(' ', at)) != std::string::npos) {
        ++at;
        // A tag counts only right after a space, so the letters of the magic do not match. In
        // "YUV4MPEG2 W1280 H720" the W is at 10 and the next space at 15, which gives the 4
        // characters "1280". For the last field find returns npos, and substr stops at the end of
        // the header.
        if (at < header.size() && header[at] == tag) return header.substr(at + 1, header.find(' ', at) - at - 1);
    }
    return {};
}

BYTE Clamp(int v) { return static_cast<BYTE>(std::clamp(v, 0, 255)); }

}  // namespace

PictureFile::~PictureFile() { Close(); }

void PictureFile::Close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    offsets_.clear();
}

// Each failure sets *error and leaves the object closed, with no offsets from an earlier file.
bool PictureFile::Open(const std::string& path, LONG width, LONG height, std::string* error) {
    Close();
    if (width <= 0 || height <= 0 || width % 2 || height % 2) {
        *error = "picture size must be even";
        return false;
    }
    // A full luma plane and two quarter-size chroma planes: 640 x 480 takes 460800 bytes.
    picture_bytes_ = static_cast<size_t>(width) * height * 3 / 2;
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_) {
        *error = "cannot be read";
        return false;
    }
    char magic[sizeof kY4mMagic - 1] = {};
    bool y4m = std::fread(magic, 1, sizeof magic, file_) == sizeof magic && std::memcmp(magic, kY4mMagic, sizeof magic) == 0;
    // The Y4M header is read again with its magic, because Field needs the space that ends the
    // magic to find the first tag.
    std::rewind(file_);
    if (!y4m) {
        std::fseek(file_, 0, SEEK_END);
        long size = std::ftell(file_);
        if (size <= 0 || static_cast<size_t>(size) % picture_bytes_) {
            *error = "is not a whole number of I420 pictures of the camera's size";
            Close();
            return false;
        }
        for (long at = 0; at < size; at += static_cast<long>(picture_bytes_)) offsets_.push_back(at);
        return true;
    }
    std::string header;
    ReadLine(file_, &header);
    std::string colour = Field(header, 'C');
    // A stream without a C field counts as 4:2:0.
    if (Field(header, 'W') != std::to_string(width) || Field(header, 'H') != std::to_string(height) ||
        !(colour.empty() || colour == "420" || colour == "420jpeg" || colour == "420paldv" || colour == "420mpeg2")) {
        *error = "is not a 4:2:0 stream of the camera's size";
        Close();
        return false;
    }
    // A FRAME line may carry parameters, so only its start is compared. Once the line is read, the
    // file stands at the picture's first byte.
    for (std::string line; ReadLine(file_, &line) && line.rfind(kY4mFrame, 0) == 0;) {
        offsets_.push_back(std::ftell(file_));
        // Seeking past the end of a file succeeds, so the last offset may lack some of its bytes
        // until the check below removes it.
        if (std::fseek(file_, static_cast<long>(picture_bytes_), SEEK_CUR)) break;
    }
    // A last picture cut short is not one.
    std::fseek(file_, 0, SEEK_END);
    while (!offsets_.empty() && offsets_.back() + static_cast<long>(picture_bytes_) > std::ftell(file_)) offsets_.pop_back();
    if (offsets_.empty()) {
        *error = "holds no picture";
        Close();
        return false;
    }
    return true;
}

bool PictureFile::Read(int64_t index, std::vector<BYTE>* i420) {
    if (!file_ || offsets_.empty() || index < 0) return false;
    i420->resize(picture_bytes_);
    // With 3 pictures, index 7 reads picture 1.
    long at = offsets_[static_cast<size_t>(index % static_cast<int64_t>(offsets_.size()))];
    return std::fseek(file_, at, SEEK_SET) == 0 && std::fread(i420->data(), 1, picture_bytes_, file_) == picture_bytes_;
}

// BT.601 at studio range, rounded to nearest.
void I420ToBgr(const BYTE* i420, LONG width, LONG height, BYTE* firstRow, ptrdiff_t stride) {
    const BYTE* yPlane = i420;
    const BYTE* uPlane = yPlane + static_cast<size_t>(width) * height;
    const BYTE* vPlane = uPlane + static_cast<size_t>(width / 2) * (height / 2);
    for (LONG y = 0; y < height; ++y) {
        BYTE* out = firstRow + y * stride;
        const BYTE* luma = yPlane + static_cast<size_t>(y) * width;
        const BYTE* u = uPlane + static_cast<size_t>(y / 2) * (width / 2);
        const BYTE* v = vPlane + static_cast<size_t>(y / 2) * (width / 2);
        for (LONG x = 0; x < width; ++x) {
            // The factors are scaled by 256, and the 128 added before each shift is half a unit.
            // With neutral chroma, luma 16 gives 0, and luma 235 gives (298 * 219 + 128) >> 8 =
            // 255. Values outside studio range can leave 0..255, hence Clamp.
            int c = 298 * (luma[x] - 16), d = u[x / 2] - 128, e = v[x / 2] - 128;
            out[x * 3 + 0] = Clamp((c + 516 * d + 128) >> 8);
            out[x * 3 + 1] = Clamp((c - 100 * d - 208 * e + 128) >> 8);
            out[x * 3 + 2] = Clamp((c + 409 * e + 128) >> 8);
        }
    }
}

bool ConvertI420(const BYTE* i420, LONG width, LONG height, const GUID& subtype, BYTE* out, size_t bytes) {
    if (width <= 0 || height <= 0 || bytes < ImageBytes(subtype, width, height)) return false;
    const size_t lumaBytes = static_cast<size_t>(width) * height;
    if (subtype == MEDIASUBTYPE_I420 || subtype == MEDIASUBTYPE_IYUV) {
        std::memcpy(out, i420, lumaBytes * 3 / 2);
        return true;
    }
    if (subtype == MEDIASUBTYPE_RGB24) {
        auto stride = static_cast<ptrdiff_t>(ImageBytes(subtype, width, 1));
        // A bottom-up bitmap keeps its top row last in memory, so writing starts there and steps
        // back one row at a time.
        I420ToBgr(i420, width, height, out + (height - 1) * stride, -stride);
        return true;
    }
    if (subtype != MEDIASUBTYPE_YUY2) return false;
    const BYTE* uPlane = i420 + lumaBytes;
    const BYTE* vPlane = uPlane + lumaBytes / 4;
    // YUY2 packs two pixels as Y, U, Y, V. It has chroma on every row, so each I420 chroma row
    // serves two rows of the picture.
    for (LONG y = 0; y < height; ++y) {
        const BYTE* luma = i420 + static_cast<size_t>(y) * width;
        const BYTE* u = uPlane + static_cast<size_t>(y / 2) * (width / 2);
        const BYTE* v = vPlane + static_cast<size_t>(y / 2) * (width / 2);
        BYTE* row = out + static_cast<size_t>(y) * width * 2;
        for (LONG x = 0; x + 1 < width; x += 2) {
            row[x * 2 + 0] = luma[x];
            row[x * 2 + 1] = u[x / 2];
            row[x * 2 + 2] = luma[x + 1];
            row[x * 2 + 3] = v[x / 2];
        }
    }
    return true;
}

}  // namespace winport::sim
