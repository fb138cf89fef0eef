// Pictures of a Video4Linux2 camera at the connection's format, as a camera
// filter delivers them.
//
// The capability the format choice set is the one asked of the device: the
// camera's own formats with libv4l2's conversion off, so that libv4l2 hands
// nothing else back, those libv4l2 makes with it on. What the device answers
// is checked against it (size, format, row step, picture bytes) before a
// picture is read. Pictures come through mapped buffers, each with the
// driver's time, or through read() where the device streams no other way
// (times from the clock as each picture is read). Rows are read the device's
// bytesperline apart, each 4:2:0 chroma plane half that.
//
// A device that goes away (ENODEV) is gone for good: it is logged, and the
// stream ends with EC_DEVICE_LOST. A camera in use by another program (EBUSY)
// and one this user may not open (EACCES) are logged as such.
#pragma once

#include "winport/sim/camera_filter.h"
#include "winport/v4l2/picture_layout.h"
#include "winport/v4l2/v4l2_camera.h"

#include <atomic>
#include <vector>

namespace winport::v4l2 {

class DeviceFrames : public sim::CameraFrames {
public:
    explicit DeviceFrames(Device device) : device_(std::move(device)) {}
    ~DeviceFrames() override { Stop(); }

    bool Present() override { return !gone_; }
    HRESULT Start(const AM_MEDIA_TYPE& type, REFERENCE_TIME interval) override;
    void Stop() override;
    HRESULT Fill(IMediaSample* sample, const AM_MEDIA_TYPE& type, int64_t index) override;
    // Asked often: each Fill waits for the device's next picture.
    REFERENCE_TIME Pacing(REFERENCE_TIME) override { return 10000; }

private:
    struct Mapped {
        void* start;
        size_t length;
    };

    HRESULT Open(const FormatSource& source);
    HRESULT SetFormat(const FormatSource& source, LONG width, LONG height);
    HRESULT MapBuffers();
    // A failed call: logged as what it is, the device marked gone when it is.
    HRESULT Failed(const char* call, int error);
    HRESULT Deliver(const BYTE* picture, size_t bytes, int64_t microseconds, IMediaSample* sample,
                    const AM_MEDIA_TYPE& type);
    HRESULT FillMapped(IMediaSample* sample, const AM_MEDIA_TYPE& type);
    HRESULT FillRead(IMediaSample* sample, const AM_MEDIA_TYPE& type);

    const Device device_;
    std::atomic<bool> gone_{false};
    // Streaming thread, or the thread that starts and stops it, never both.
    int fd_ = -1;
    bool mapped_ = false;  // mapped buffers; else read()
    DeviceLayout layout_;
    REFERENCE_TIME interval_ = 0;
    std::vector<Mapped> buffers_;
    std::vector<BYTE> frame_;  // read() only
    bool stamped_ = false;     // first_ holds the stream's first time
    int64_t first_ = 0;        // microseconds
    bool shortLogged_ = false;
};

}  // namespace winport::v4l2
