#include "device/image/resize_level.h"

#include "device/image/frame_path_state.h"
#include "platform/settings.h"

#include <cstring>

namespace {

// The texts are compared exactly, case included; anything else is linear.
int ResizeLevelSetting(int bufferBytes) {
    std::string text;
    platform::ReadSettingText("//Device/Video/ResizeLevel", &text, bufferBytes);
    if (text == "Nearest") return 1;
    if (text == "Lanczos") return 16;
    if (text == "Cubic") return 6;
    if (text == "Super") return 8;
    return 2;
}

}  // namespace

void ReadScreenResizeLevel() { g_ScreenResizeLevel = ResizeLevelSetting(128); }

void ReadCameraResizeLevel() { g_CameraResizeLevel = ResizeLevelSetting(16); }
