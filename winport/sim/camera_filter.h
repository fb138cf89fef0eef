// The capture filter of a simulated camera: one output pin "Capture" (pin
// category capture) with IAMStreamConfig over the camera's capability list,
// IAMVideoControl on the filter for the frame-rate lists, and frames of the
// moving test pattern, or of the picture file that the chosen capability
// names, at the chosen format and rate (Motion JPEG compressed from the RGB
// picture).
//
// The pin offers the capabilities in list order until a format is set, then
// only that format. A set frame interval is honoured within the capability's
// range: the camera streams no faster than the fastest interval it lists and
// no slower than 1 fps.
//
// A camera pulled out of the world (PullCamera) is gone for its filters: a
// running one posts EC_DEVICE_LOST and delivers nothing more, and none runs
// again; a camera plugged in anew gets new filters.
//
// The same filter serves a real camera: its capabilities described as a
// Camera, its pictures from the CameraFrames it is given.
#pragma once

#include "winport/push_source.h"
#include "winport/sim/world.h"

#include <memory>
#include <mutex>
#include <vector>

namespace winport::sim {

// {9F7B2C40-5E31-4D8A-B6C2-71A4E0D35B01}
inline constexpr GUID CLSID_SimCamera = {0x9F7B2C40, 0x5E31, 0x4D8A, {0xB6, 0xC2, 0x71, 0xA4, 0xE0, 0xD3, 0x5B, 0x01}};

// Where a camera filter's pictures come from.
class CameraFrames {
public:
    virtual ~CameraFrames() = default;
    // False once the device is gone.
    virtual bool Present() = 0;
    // Called as the stream starts, with the connection's type and the
    // interval it streams at; a failure ends the start.
    virtual HRESULT Start(const AM_MEDIA_TYPE& type, REFERENCE_TIME interval) = 0;
    // After the stream has stopped (no Fill runs).
    virtual void Stop() = 0;
    // Picture n into the sample, its data and length, and its times where
    // the device gives them (else the pin sets them from n). PushPin::kSkipSample: no picture this time;
    // HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED): the device is gone.
    virtual HRESULT Fill(IMediaSample* sample, const AM_MEDIA_TYPE& type, int64_t index) = 0;
    // How often the pin asks for a picture when it streams at `interval`.
    virtual REFERENCE_TIME Pacing(REFERENCE_TIME interval) { return interval; }
};

class CameraFilter : public FilterBase, public IAMVideoControl {
public:
    // Pictures of the test pattern, or those of `frames`.
    explicit CameraFilter(const Camera& camera, std::unique_ptr<CameraFrames> frames = nullptr);
    WINPORT_IUNKNOWN

    HRESULT GetCaps(IPin* pin, LONG* flags) override;
    HRESULT SetMode(IPin* pin, LONG mode) override;
    HRESULT GetMode(IPin* pin, LONG* mode) override;
    HRESULT GetCurrentActualFrameRate(IPin* pin, LONGLONG* interval) override;
    HRESULT GetMaxAvailableFrameRate(IPin* pin, LONG index, SIZE dimensions, LONGLONG* interval) override;
    HRESULT GetFrameRateList(IPin* pin, LONG index, SIZE dimensions, LONG* count, LONGLONG** intervals) override;

protected:
    void* GetInterface(REFIID iid) override;

private:
    class CapturePin : public PushPin, public IAMStreamConfig {
    public:
        CapturePin(CameraFilter* filter, const Camera& camera, std::unique_ptr<CameraFrames> frames);

        HRESULT QueryInterface(REFIID iid, void** object) override { return PinBase::QueryInterface(iid, object); }
        ULONG AddRef() override { return PinBase::AddRef(); }
        ULONG Release() override { return PinBase::Release(); }

        HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override;
        HRESULT GetMediaType(int index, AM_MEDIA_TYPE* type) override;

        HRESULT SetFormat(AM_MEDIA_TYPE* type) override;
        HRESULT GetFormat(AM_MEDIA_TYPE** type) override;
        HRESULT GetNumberOfCapabilities(int* count, int* capsBytes) override;
        HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) override;

        // The capability a type falls in, or -1.
        int CapabilityOf(const AM_MEDIA_TYPE& type) const;
        // The interval the camera streams a type at.
        REFERENCE_TIME StreamingInterval(const AM_MEDIA_TYPE& type) const;

        HRESULT StartStreaming(REFERENCE_TIME start) override;
        void StopStreaming() override;

    protected:
        void* GetPinInterface(REFIID iid) override;
        REFERENCE_TIME SampleInterval() override;
        HRESULT FillSample(IMediaSample* sample, int64_t index) override;

    private:
        const Camera camera_;
        const std::unique_ptr<CameraFrames> frames_;
        std::mutex format_mutex_;
        MediaType format_;  // empty until SetFormat
    };

    const Camera camera_;
    CapturePin* pin_;
};

// Fastest interval a capability offers (its own or its list's smallest).
REFERENCE_TIME FastestInterval(const CameraCapability& capability);

}  // namespace winport::sim
