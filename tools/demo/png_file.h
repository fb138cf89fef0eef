// A window's picture as an RGB PNG file (uncompressed deflate blocks, so no
// compression library is needed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// pixels: width * height values 0x00RRGGBB, rows top-down.
bool WritePng(const std::string& path, int width, int height, const std::vector<uint32_t>& pixels);
