// The frame-rate adaptation of H264EncoderControl: frames are thinned to the
// encoder's rate, and while the smoothed processor usage is at or above the
// threshold at most one frame per maximum discard interval is dropped, never
// one that the minimum rate needs. Frames drive everything: the processor
// counter is read at most once per 100 ms of them, and the counters line is
// written every m_logIntervalSec seconds.
#include "codec/video/h264_encoder_control.h"

#include "platform/log.h"
#include "platform/settings.h"
#include "winport/kernel.h"

#include <algorithm>
#include <climits>

namespace {

constexpr const char* kTag = "[AdaptiveFPS] ";
constexpr int kSettingBytes = 64;
constexpr int kLowestMinFps = 5;
constexpr int kDefaultMaxFps = 30;
constexpr int kCpuSampleMs = 100;

// A cadence of one frame per `period` ticks, kept as where the last frame
// taken sits on it. A frame up to a quarter period early is on time, which
// covers a few ms of capture jitter at the usual rates.
bool OnCadence(int64_t stamp, int64_t period, int64_t now) {
    return stamp == 0 || period <= 0 || now - stamp >= period - period / 4;
}

// The cadence moves one period per frame taken, so early and late arrivals
// even out; it never runs ahead of the frames (no rate saved up for later)
// and never falls more than a period behind (after a pause it starts again).
int64_t NextOnCadence(int64_t stamp, int64_t period, int64_t now) {
    if (stamp == 0 || period <= 0) return now;
    return std::clamp(stamp + period, now - period, now + period / 4);
}

// Whole ms in `ticks` at `frequency` per second, 0 for a negative span and
// at most INT32_MAX, without overflowing on the way.
int32_t TicksToMs(int64_t ticks, int64_t frequency) {
    if (ticks <= 0) return 0;
    int64_t seconds = ticks / frequency;
    if (seconds > INT32_MAX / 1000) return INT32_MAX;
    int64_t ms = seconds * 1000 + ticks % frequency * 1000 / frequency;
    return static_cast<int32_t>(std::min<int64_t>(ms, INT32_MAX));
}

void CountUpTo32Bits(uint32_t* counter) {
    if (*counter != UINT32_MAX) ++*counter;
}

}  // namespace

HRESULT H264EncoderControl::InitAdaptiveFPS() {
    m_hCpuQuery = NoPdhHandle();
    m_hCpuCounter = NoPdhHandle();
    m_afpsEnabled = platform::ReadSettingIntOr("//Device/Video/AdaptiveFPS_FLAG", 0, kSettingBytes);
    if (!m_afpsEnabled) return 0;
    int minFps = platform::ReadSettingIntOr("//Device/Video/AdaptiveFPS_MINFPS", 0, kSettingBytes);
    int maxFps = platform::ReadSettingIntOr("//Device/Video/MaxFps", kDefaultMaxFps, kSettingBytes);
    int logSec = platform::ReadSettingIntOr("//Stream/LogSec", 0, kSettingBytes);
    m_logIntervalSec = std::clamp(logSec, 30, 600);
    if (minFps < kLowestMinFps) minFps = kLowestMinFps;
    if (minFps >= maxFps) {
        m_afpsEnabled = 0;
        return 0;
    }
    m_maxDiscardIntervalMs = 1000 / (maxFps - minFps);
    m_cpuThreshold = std::clamp(platform::ReadSettingIntOr("//Device/Video/AdaptiveFPS_CPUTH", 0, kSettingBytes), 50, 100);

    PDH_STATUS status = PdhOpenQueryW(nullptr, 0, &m_hCpuQuery);
    if (status != 0) {
        m_hCpuQuery = NoPdhHandle();
        m_afpsEnabled = 0;
        return status;
    }
    if (PdhAddCounterW(m_hCpuQuery, L"\\Processor(_Total)\\% Processor Time", 0, &m_hCpuCounter) != 0) {
        PdhCloseQuery(m_hCpuQuery);
        m_hCpuQuery = NoPdhHandle();
        m_hCpuCounter = NoPdhHandle();
        m_afpsEnabled = 0;
        return E_FAIL;
    }
    PdhCollectQueryData(m_hCpuQuery);
    LARGE_INTEGER frequency{};
    // A zero frequency would divide every measure by zero: no counter either.
    if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0) {
        PdhRemoveCounter(m_hCpuCounter);
        PdhCloseQuery(m_hCpuQuery);
        m_hCpuQuery = NoPdhHandle();
        m_hCpuCounter = NoPdhHandle();
        m_afpsEnabled = 0;
        return E_FAIL;
    }
    m_qpcFrequency = frequency.QuadPart;
    m_lastDiscardTime = 0;
    m_lastCpuSampleTime = 0;
    m_cpuUsage = 0;
    m_lastFrameTime = 0;
    m_minRateFrameTime = 0;
    m_maxRatePeriod = m_fps > 0 ? m_qpcFrequency / m_fps : 0;
    m_minRatePeriod = m_qpcFrequency / minFps;
    LogAdaptiveFPS(maxFps, minFps);
    return 0;
}

void H264EncoderControl::LogAdaptiveFPS(int maxFps, int minFps) {
    DataBaseLog_Printf("%s ON", kTag);
    DataBaseLog_Printf("%s max fps:%d min fps:%d", kTag, maxFps, minFps);
    DataBaseLog_Printf("%s max discard interval is %d ms", kTag, m_maxDiscardIntervalMs);
    DataBaseLog_Printf("%s Threashold of CPU usage is %d", kTag, m_cpuThreshold);
    m_lastLogTime = 0;
    m_inputFrames = 0;
    m_discardedFrames = 0;
}

HRESULT H264EncoderControl::ElapsedSince(int64_t* stamp, int64_t now, int32_t* ms) {
    *ms = 0;
    if (!m_afpsEnabled || m_qpcFrequency <= 0) return E_FAIL;
    if (*stamp == 0) *stamp = now;
    *ms = TicksToMs(now - *stamp, m_qpcFrequency);
    return 0;
}

int32_t H264EncoderControl::SampleCpuUsage(int64_t now) {
    if (!m_afpsEnabled || m_hCpuQuery == NoPdhHandle()) return 0;
    int32_t sinceSample = 0;
    ElapsedSince(&m_lastCpuSampleTime, now, &sinceSample);
    if (sinceSample >= kCpuSampleMs) {
        // A failed read leaves the last value, which is then smoothed in again.
        PdhCollectQueryData(m_hCpuQuery);
        PdhGetFormattedCounterValue(m_hCpuCounter, PDH_FMT_LONG, nullptr, &m_cpuCounterValue);
        SmoothCpuUsage(m_cpuCounterValue.longValue);
        m_lastCpuSampleTime = now;
    }
    return m_cpuUsage;
}

// Falls slowly, rises halfway.
void H264EncoderControl::SmoothCpuUsage(int32_t value) {
    if (m_cpuUsage == 0)
        m_cpuUsage = value;
    else if (value < m_cpuUsage)
        m_cpuUsage = (m_cpuUsage * 90 + value * 10) / 100;
    else
        m_cpuUsage = (m_cpuUsage + value) * 50 / 100;
}

HRESULT H264EncoderControl::CheckDiscardFrame(bool* discard) {
    *discard = false;
    if (!m_afpsEnabled) return 0;
    LARGE_INTEGER counter{};
    if (!QueryPerformanceCounter(&counter)) return 0;
    const int64_t now = counter.QuadPart;
    const int32_t cpu = SampleCpuUsage(now);

    // Thinning to the encoder's rate. Such a frame is not counted, and is no
    // load discard: it leaves the load's spacing alone, so that a faster
    // source, once thinned, comes down under load like one at the rate.
    if (m_maxRatePeriod > 0 && !OnCadence(m_lastFrameTime, m_maxRatePeriod, now)) {
        *discard = true;
        return 0;
    }
    int32_t sinceDiscard = 0;
    ElapsedSince(&m_lastDiscardTime, now, &sinceDiscard);
    const bool loadDiscard = cpu >= m_cpuThreshold && sinceDiscard >= m_maxDiscardIntervalMs &&
                             !OnCadence(m_minRateFrameTime, m_minRatePeriod, now);
    CountUpTo32Bits(&m_inputFrames);
    if (loadDiscard) CountUpTo32Bits(&m_discardedFrames);

    int32_t seconds = SecondsSinceLog(now);
    if (seconds >= m_logIntervalSec) {
        m_lastLogTime = now;
        LogFrameCounts(seconds);
    }

    // A load discard takes the frame's place on the encoder's cadence, else
    // the next frame of a faster source would fill it.
    m_lastFrameTime = NextOnCadence(m_lastFrameTime, m_maxRatePeriod, now);
    if (loadDiscard) {
        m_lastDiscardTime = now;
        *discard = true;
    } else {
        m_minRateFrameTime = NextOnCadence(m_minRateFrameTime, m_minRatePeriod, now);
    }
    return 0;
}

int32_t H264EncoderControl::SecondsSinceLog(int64_t now) {
    if (m_lastLogTime == 0) m_lastLogTime = now;
    int64_t seconds = (now - m_lastLogTime) / m_qpcFrequency;
    return static_cast<int32_t>(std::clamp<int64_t>(seconds, 0, INT32_MAX));
}

void H264EncoderControl::LogFrameCounts(int32_t seconds) {
    uint32_t inputRate = 0, outputRate = 0;
    if (seconds > 0) {
        inputRate = m_inputFrames / static_cast<uint32_t>(seconds);
        outputRate = (m_inputFrames - m_discardedFrames) / static_cast<uint32_t>(seconds);
    }
    DataBaseLog_Printf("%s Input %ld fps Output %ld fps AllFrame %u Discarded %u", kTag, static_cast<long>(inputRate),
                       static_cast<long>(outputRate), m_inputFrames, m_discardedFrames);
    m_inputFrames = 0;
    m_discardedFrames = 0;
}

HRESULT H264EncoderControl::StopAdaptiveFPS() {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    if (!m_afpsEnabled) return 0;
    LogFrameCounts(SecondsSinceLog(now.QuadPart));
    m_afpsEnabled = 0;
    HRESULT result = 0;
    if (m_hCpuCounter != NoPdhHandle()) {
        PdhRemoveCounter(m_hCpuCounter);
        m_hCpuCounter = NoPdhHandle();
    }
    if (m_hCpuQuery != NoPdhHandle()) {
        result = PdhCloseQuery(m_hCpuQuery);
        m_hCpuQuery = NoPdhHandle();
    }
    return result;
}

HRESULT H264EncoderControl::GetCpuInfo(int* cpuPercent, int* ticksPerMs) {
    if (!m_afpsEnabled || m_hCpuQuery == NoPdhHandle() || m_qpcFrequency <= 0) {
        *cpuPercent = -1;
        *ticksPerMs = -1;
        return E_FAIL;
    }
    *cpuPercent = m_cpuUsage;
    *ticksPerMs = static_cast<int>(std::min<int64_t>(m_qpcFrequency / 1000, INT32_MAX));
    return 0;
}
