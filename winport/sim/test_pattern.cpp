/*
 * Draws the picture of a given frame number from that number alone, so no state is kept between
 * calls. SquareOf and BarColour decide the colours; PatternRows paints from them the two rows a
 * frame needs, and the drawing functions copy those rows down the image, first turned into YUY2 or
 * into luma and chroma planes where the subtype asks for it. TestPatternColour answers for one
 * pixel from the same two helpers, so it agrees with the BGR picture.
 */
#include "winport/sim/test_pattern.h"

#include "winport/media_type.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace winport::sim {
namespace {

// Blue, green, red of the bars: white, yellow, cyan, green, magenta, red, blue, black.
constexpr BYTE kBars[8][3] = {{235, 235, 235}, {16, 235, 235}, {235, 235, 16}, {16, 235, 16},
                              {235, 16, 235},  {16, 16, 235},  {235, 16, 16},  {16, 16, 16}};

// Integer weights scaled by 256, with 128 added to round before the shift. Black (0, 0, 0) gives
// 16; the white bar at 235 gives (220 * 235 + 128) >> 8 = 202, so 218.
BYTE Y(const BYTE* bgr) { return static_cast<BYTE>(16 + ((66 * bgr[2] + 129 * bgr[1] + 25 * bgr[0] + 128) >> 8)); }
// The weights add up to zero here and in V, so any grey lands on 128. The sum can be negative, so
// the shift has to keep the sign.
BYTE U(const BYTE* bgr) { return static_cast<BYTE>(128 + ((-38 * bgr[2] - 74 * bgr[1] + 112 * bgr[0] + 128) >> 8)); }
BYTE V(const BYTE* bgr) { return static_cast<BYTE>(128 + ((112 * bgr[2] - 94 * bgr[1] - 18 * bgr[0] + 128) >> 8)); }

// Where the square stands in frame `index`.
struct Square {
    LONG left, top, side;
    bool Covers(LONG x, LONG y) const { return x >= left && x < left + side && y >= top && y < top + side; }
    bool CrossesRow(LONG y) const { return y >= top && y < top + side; }
};

// The corner moves 4 pixels right and 2 down a frame and wraps before the square would leave the
// picture. At 640x480 the side is 60, so frame 200 has left 800 % 580 = 220 and top 400. The max
// with 1 keeps the modulus above zero in pictures no larger than the square.
Square SquareOf(LONG width, LONG height, int64_t index) {
    LONG side = std::max<LONG>(8, height / 8);
    LONG left = static_cast<LONG>((index * 4) % std::max<LONG>(1, width - side));
    LONG top = static_cast<LONG>((index * 2) % std::max<LONG>(1, height - side));
    return {left, top, side};
}

// The position wraps at the width and is then scaled to 0..7. At width 640 a bar is 80 pixels
// wide: x 0 is white in frame 0 and yellow in frame 10, where 80 * 8 / 640 = 1.
const BYTE* BarColour(LONG width, int64_t index, LONG x) { return kBars[(x + index * 8) % width * 8 / width]; }

// A frame has two kinds of row: bars only, and bars crossed by the square.
// Each is drawn once and copied into every row of its kind.
class PatternRows {
public:
    PatternRows(LONG width, LONG height, int64_t index) : square_(SquareOf(width, height, index)) {
        for (int kind = 0; kind < 2; ++kind) {
            rows_[kind].resize(static_cast<size_t>(width) * 3);
            for (LONG x = 0; x < width; ++x) {
                BYTE* p = &rows_[kind][static_cast<size_t>(x) * 3];
                if (kind == 1 && x >= square_.left && x < square_.left + square_.side)
                    p[0] = p[1] = p[2] = 0;
                else
                    std::copy_n(BarColour(width, index, x), 3, p);
            }
        }
    }
    int KindOf(LONG y) const { return square_.CrossesRow(y) ? 1 : 0; }
    const BYTE* Row(int kind) const { return rows_[kind].data(); }

private:
    Square square_;
    std::array<std::vector<BYTE>, 2> rows_;
};

// The mean colour of two pixels: chroma covers several, as a camera's pipeline makes it.
void Mean(const BYTE* a, const BYTE* b, BYTE out[3]) {
    for (int k = 0; k < 3; ++k) out[k] = static_cast<BYTE>((a[k] + b[k] + 1) / 2);
}

// One YUY2 row of a pattern row.
std::vector<BYTE> Yuy2Row(const BYTE* bgr, LONG width) {
    std::vector<BYTE> row(static_cast<size_t>(width) * 2);
    // Two pixels share one U and one V. The x + 1 bound keeps a + 3 inside the row when the width
    // is odd; the last pixel's bytes then stay zero.
    for (LONG x = 0; x + 1 < width; x += 2) {
        const BYTE* a = bgr + x * 3;
        BYTE mean[3];
        Mean(a, a + 3, mean);
        row[x * 2 + 0] = Y(a);
        row[x * 2 + 1] = U(mean);
        row[x * 2 + 2] = Y(a + 3);
        row[x * 2 + 3] = V(mean);
    }
    return row;
}

// The U and V rows of 2x2 blocks over two pattern rows.
void ChromaRows(const BYTE* top, const BYTE* bottom, LONG width, std::vector<BYTE>* u, std::vector<BYTE>* v) {
    u->resize(static_cast<size_t>(width / 2));
    v->resize(static_cast<size_t>(width / 2));
    for (LONG cx = 0; cx < width / 2; ++cx) {
        const BYTE* t = top + cx * 6;
        const BYTE* b = bottom + cx * 6;
        BYTE mean[3];
        for (int k = 0; k < 3; ++k) mean[k] = static_cast<BYTE>((t[k] + t[k + 3] + b[k] + b[k + 3] + 2) / 4);
        (*u)[static_cast<size_t>(cx)] = U(mean);
        (*v)[static_cast<size_t>(cx)] = V(mean);
    }
}

}  // namespace

void TestPatternColour(LONG width, LONG height, int64_t index, LONG x, LONG y, BYTE bgr[3]) {
    if (SquareOf(width, height, index).Covers(x, y)) {
        bgr[0] = bgr[1] = bgr[2] = 0;
        return;
    }
    std::copy_n(BarColour(width, index, x), 3, bgr);
}

void DrawTestPatternBgr(LONG width, LONG height, int64_t index, BYTE* firstRow, ptrdiff_t stride) {
    PatternRows rows(width, height, index);
    for (LONG y = 0; y < height; ++y)
        std::memcpy(firstRow + y * stride, rows.Row(rows.KindOf(y)), static_cast<size_t>(width) * 3);
}

bool DrawTestPattern(const GUID& subtype, LONG width, LONG height, int64_t index, BYTE* out, size_t bytes) {
    // The copies below check no bounds of their own, so this test has to come first.
    if (width <= 0 || height <= 0 || bytes < ImageBytes(subtype, width, height)) return false;
    if (subtype == MEDIASUBTYPE_RGB24) {
        // A one-row image gives the row length with its padding. Starting at the last row and
        // stepping backwards puts the top of the picture at the end of the buffer.
        auto stride = static_cast<ptrdiff_t>(ImageBytes(subtype, width, 1));
        DrawTestPatternBgr(width, height, index, out + (height - 1) * stride, -stride);
        return true;
    }
    PatternRows rows(width, height, index);
    if (subtype == MEDIASUBTYPE_YUY2) {
        const std::vector<BYTE> yuy2[2] = {Yuy2Row(rows.Row(0), width), Yuy2Row(rows.Row(1), width)};
        for (LONG y = 0; y < height; ++y)
            std::memcpy(out + static_cast<size_t>(y) * width * 2, yuy2[rows.KindOf(y)].data(), yuy2[0].size());
        return true;
    }
    if (subtype != MEDIASUBTYPE_I420 && subtype != MEDIASUBTYPE_IYUV) return false;
    std::vector<BYTE> luma[2];
    for (int kind = 0; kind < 2; ++kind) {
        luma[kind].resize(static_cast<size_t>(width));
        for (LONG x = 0; x < width; ++x) luma[kind][static_cast<size_t>(x)] = Y(rows.Row(kind) + x * 3);
    }
    BYTE* yPlane = out;
    for (LONG y = 0; y < height; ++y)
        std::memcpy(yPlane + static_cast<size_t>(y) * width, luma[rows.KindOf(y)].data(), luma[0].size());
    // Chroma rows by the kinds of the two rows they cover: at most four of them.
    std::vector<BYTE> u[2][2], v[2][2];
    // The planes follow one another without gaps: at 640x480 U starts at byte 307200 and V 76800
    // bytes later, at 384000.
    BYTE* uPlane = out + static_cast<size_t>(width) * height;
    BYTE* vPlane = uPlane + static_cast<size_t>(width / 2) * (height / 2);
    for (LONG cy = 0; cy < height / 2; ++cy) {
        // The square's edge may fall inside a pair. At 640x360 frame 0 has it on rows 0 to 44, so
        // chroma row 22 blends row 44 with the square and row 45 without.
        int top = rows.KindOf(cy * 2), bottom = rows.KindOf(cy * 2 + 1);
        // An empty vector marks a pair of kinds not built yet in this frame.
        if (u[top][bottom].empty() && width >= 2)
            ChromaRows(rows.Row(top), rows.Row(bottom), width, &u[top][bottom], &v[top][bottom]);
        std::memcpy(uPlane + static_cast<size_t>(cy) * (width / 2), u[top][bottom].data(), u[top][bottom].size());
        std::memcpy(vPlane + static_cast<size_t>(cy) * (width / 2), v[top][bottom].data(), v[top][bottom].size());
    }
    return true;
}

}  // namespace winport::sim
