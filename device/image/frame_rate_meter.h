// The sent frame rate of the camera: frames counted in windows of at least
// one second, the rates of the last three windows kept.
#pragma once

#include <cstdint>

struct FrameRateMeter {
    FrameRateMeter();

    // Counts one frame; the first frame 1000 ms or more after the window
    // opened closes it, itself included.
    void OnFrame();
    // Tenths of a frame per second over the last three windows, at most 300.
    float TenthsPerSecond() const;

    uint32_t m_WindowStart;
    int32_t m_Frames = 0;
    int32_t m_Index = 0;
    float m_Rates[3] = {0.0f, 0.0f, 0.0f};
};

// Made and freed by the camera object; fed by the camera's frame pipeline.
extern FrameRateMeter* g_CameraFrameRateMeter;
