#include "device/image/frame_rate_meter.h"

#include "winport/kernel.h"

FrameRateMeter* g_CameraFrameRateMeter = nullptr;

FrameRateMeter::FrameRateMeter() : m_WindowStart(timeGetTime()) {}

void FrameRateMeter::OnFrame() {
    m_Frames += 1;
    const uint32_t now = timeGetTime();
    const uint32_t elapsed = now - m_WindowStart;
    if (elapsed < 1000) return;
    m_Rates[m_Index] = float(m_Frames) * 1000.0f / float(elapsed);
    m_Index = m_Index + 1 == 3 ? 0 : m_Index + 1;
    m_WindowStart = now;
    m_Frames = 0;
}

float FrameRateMeter::TenthsPerSecond() const {
    float tenths = (m_Rates[1] + m_Rates[0] + m_Rates[2]) * 10.0f / 3.0f;
    return tenths > 300.0f ? 300.0f : tenths;
}
