/*
 * Builds a whole PNG in memory, then writes it to disk in one call. WritePng turns the pixels into
 * rows of one filter byte plus RGB triples, StoredZlib wraps those rows as a zlib stream, and
 * PutChunk frames each part with its length and CRC. The Adler-32 covers the raw rows, while each
 * CRC covers a chunk as stored.
 */
#include "tools/demo/png_file.h"

#include <array>
#include <fstream>

namespace {

using Bytes = std::vector<unsigned char>;

// Works a byte at a time through a table built on the first call; the register starts inverted and
// is inverted again at the end.
uint32_t Crc32(const unsigned char* data, size_t n) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Reducing at every byte keeps both sums below 65521, so each fits its 16-bit half. A single zero
// byte gives a = 1, b = 1, hence 0x00010001.
uint32_t Adler32(const Bytes& data) {
    uint32_t a = 1, b = 0;
    for (unsigned char byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

void PutBig32(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

void PutChunk(Bytes& out, const char* type, const Bytes& body) {
    PutBig32(out, uint32_t(body.size()));
    // An index, not a pointer, because the inserts below may reallocate the buffer. The CRC starts
    // here, at the type, and leaves out the length.
    size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    PutBig32(out, Crc32(&out[typeAt], body.size() + 4));
}

// A zlib stream of stored (uncompressed) deflate blocks.
Bytes StoredZlib(const Bytes& raw) {
    Bytes out = {0x78, 0x01};
    constexpr size_t kBlock = 65535;
    size_t pos = 0;
    // Runs at least once, so empty input still gets a final block. 65536 bytes become two blocks,
    // of 65535 and 1.
    do {
        size_t n = std::min(kBlock, raw.size() - pos);
        bool last = pos + n == raw.size();
        out.push_back(last ? 1 : 0);
        out.push_back(static_cast<unsigned char>(n));
        out.push_back(static_cast<unsigned char>(n >> 8));
        // A stored block repeats its length as a one's complement, low byte first like the length
        // itself.
        out.push_back(static_cast<unsigned char>(~n));
        out.push_back(static_cast<unsigned char>(~n >> 8));
        out.insert(out.end(), raw.begin() + long(pos), raw.begin() + long(pos + n));
        pos += n;
    } while (pos < raw.size());
    PutBig32(out, Adler32(raw));
    return out;
}

}  // namespace

bool WritePng(const std::string& path, int width, int height, const std::vector<uint32_t>& pixels) {
    if (width <= 0 || height <= 0 || pixels.size() != size_t(width) * size_t(height)) return false;
    Bytes rows;
    rows.reserve(size_t(height) * (size_t(width) * 3 + 1));
    for (int y = 0; y < height; ++y) {
        rows.push_back(0);  // no filter
        for (int x = 0; x < width; ++x) {
            uint32_t p = pixels[size_t(y) * size_t(width) + size_t(x)];
            rows.push_back(static_cast<unsigned char>(p >> 16));
            rows.push_back(static_cast<unsigned char>(p >> 8));
            rows.push_back(static_cast<unsigned char>(p));
        }
    }
    Bytes header;
    PutBig32(header, uint32_t(width));
    PutBig32(header, uint32_t(height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, deflate, no filter set, no interlace

    Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    PutChunk(file, "IHDR", header);
    PutChunk(file, "IDAT", StoredZlib(rows));
    PutChunk(file, "IEND", {});
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    return bool(out);
}
