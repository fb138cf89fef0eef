// The picture sizes that the engine's frame pipeline recognises a camera
// frame by (its resolution table, in its order): the sizes a camera's
// stepwise or continuous size range is offered at.
#pragma once

#include "winport/base.h"

#include <array>
#include <utility>

namespace winport::v4l2 {

inline constexpr std::array<std::pair<LONG, LONG>, 44> kPipelineFrameSizes{{
    {1280, 720}, {768, 432},   {512, 288},   {704, 480},   {1920, 1080}, {1280, 1024}, {1366, 768},
    {1024, 768}, {1280, 800},  {1440, 900},  {1600, 900},  {1680, 1050}, {1360, 768},  {1024, 600},
    {320, 480},  {1152, 864},  {800, 600},   {1280, 768},  {1920, 1200}, {1280, 960},  {2560, 1440},
    {640, 480},  {320, 240},   {1536, 1180}, {1600, 1200}, {2048, 1536}, {2240, 1680}, {2560, 1920},
    {3032, 2008}, {3072, 2304}, {3264, 2448}, {160, 120},  {176, 144},   {432, 240},   {352, 288},
    {640, 360},  {800, 448},   {864, 480},   {1024, 576},  {960, 720},   {1600, 896},  {854, 480},
    {800, 450},  {1400, 1050},
}};

}  // namespace winport::v4l2
