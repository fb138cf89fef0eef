// The desktop-capture source: a source filter with one output pin "Out" that,
// while its graph runs, pushes one picture of the screen per media sample on
// a streaming thread of its own, 30 a second. A picture has the size of the
// display mode at the time it was grabbed: blue, green, red, rows bottom-up,
// each row 3 x W bytes padded to a multiple of 4 (H x (3W + W mod 4) bytes).
//
// The screen is the X11 screen that DISPLAY names when it can be opened, else
// the simulated display (components/desktop/screen_grabber.h). The pin offers
// RGB24 VideoInfo at the display size of the moment it is asked; a display
// that grows past the connected size gets larger buffers at the next picture.
#pragma once

#include "components/desktop/screen_grabber.h"
#include "winport/push_source.h"

inline constexpr CLSID CLSID_DesktopCaptureSource = {
    0xC871F530, 0x94BE, 0x4B2D, {0xAA, 0x00, 0x72, 0x95, 0x32, 0xEE, 0x68, 0x4F}};

class CDesktopCaptureSource : public winport::FilterBase {
public:
    CDesktopCaptureSource();

    static constexpr REFERENCE_TIME kFrameInterval = 333333;  // 30 pictures a second

private:
    class Out : public winport::PushPin {
    public:
        Out(CDesktopCaptureSource* source, desktop::ScreenGrabber* screen);
        HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override;
        HRESULT GetMediaType(int index, AM_MEDIA_TYPE* type) override;

    protected:
        REFERENCE_TIME SampleInterval() override { return kFrameInterval; }
        LONG NextSampleBytes() override;
        HRESULT FillSample(IMediaSample* sample, int64_t index) override;

    private:
        desktop::ScreenGrabber* screen_;
    };

    std::unique_ptr<desktop::ScreenGrabber> screen_;
};
