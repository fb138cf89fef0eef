#include "device/image/video_resolution.h"

const VideoResolution g_ResolutionTable[kResolutionTableSize] = {
    {1280, 720},  {768, 432},   {512, 288},   {704, 480},   {1920, 1080}, {1280, 1024}, {1366, 768},
    {1024, 768},  {1280, 800},  {1440, 900},  {1600, 900},  {1680, 1050}, {1360, 768},  {1024, 600},
    {320, 480},   {1152, 864},  {800, 600},   {1280, 768},  {1920, 1200}, {1280, 960},  {2560, 1440},
    {640, 480},   {320, 240},   {1536, 1180}, {1600, 1200}, {2048, 1536}, {2240, 1680}, {2560, 1920},
    {3032, 2008}, {3072, 2304}, {3264, 2448}, {160, 120},   {176, 144},   {432, 240},   {352, 288},
    {640, 360},   {800, 448},   {864, 480},   {1024, 576},  {960, 720},   {1600, 896},  {854, 480},
    {800, 450},   {1400, 1050},
};

namespace {

// 1366 x 768 and 854 x 480 with rows padded to a multiple of 4 bytes.
constexpr struct {
    int bytes;
    VideoResolution size;
} kPaddedSizes[] = {{768 * 4100, {1366, 768}}, {480 * 2564, {854, 480}}};

}  // namespace

int ParserVideoResolution(int bytes, int* width, int* height) {
    if (bytes < 0 || !width || !height) return -1;
    for (const VideoResolution& entry : g_ResolutionTable) {
        if (entry.width * entry.height * 3 == bytes) {
            *width = entry.width;
            *height = entry.height;
            return 0;
        }
    }
    for (const auto& padded : kPaddedSizes) {
        if (padded.bytes == bytes) {
            *width = padded.size.width;
            *height = padded.size.height;
            return 0;
        }
    }
    return -1;
}
