// The machine's cameras through Video4Linux2, opened with libv4l2, which also
// offers the formats it can convert a camera's own into (so a camera that
// sends only Motion JPEG or Bayer still lists RGB24 and I420).
//
// Each /dev/video* node that captures single-planar video is a camera: its
// card name, its bus path and its node. Its capabilities are the formats the
// engine takes (YUY2, I420, RGB24 from BGR24 rows, MJPG) at each frame size,
// each with the frame intervals the device lists (the fastest its default),
// as the camera filter offers them through IAMStreamConfig and
// IAMVideoControl.
#pragma once

#include "winport/sim/camera_filter.h"
#include "winport/sim/world.h"

#include <atomic>
#include <string>
#include <vector>

namespace winport::v4l2 {

struct Device {
    std::string node;    // "/dev/video0"
    sim::Camera camera;  // name: the card; path: the bus; description: the node
};

// The capture devices in node order (those libv4l2 cannot open are left out).
std::vector<Device> ListCameras();

// The capabilities of an open device, in the order the device lists its formats.
std::vector<sim::CameraCapability> CapabilitiesOf(int fd);

// A filter of the camera at `device` (the camera filter over its pictures).
HRESULT BindCamera(const Device& device, REFIID iid, void** object);

// Pictures read from the device at the connection's format. A device that
// goes away (ENODEV) is gone for good: the stream ends with EC_DEVICE_LOST.
class DeviceFrames : public sim::CameraFrames {
public:
    explicit DeviceFrames(std::string node) : node_(std::move(node)) {}
    ~DeviceFrames() override { Stop(); }

    bool Present() override { return !gone_; }
    HRESULT Start(const AM_MEDIA_TYPE& type, REFERENCE_TIME interval) override;
    void Stop() override;
    HRESULT Fill(IMediaSample* sample, const AM_MEDIA_TYPE& type, int64_t index) override;
    // Asked often: each Fill waits for the device's next picture.
    REFERENCE_TIME Pacing(REFERENCE_TIME) override { return 10000; }

private:
    const std::string node_;
    std::atomic<bool> gone_{false};
    // Streaming thread, or the thread that starts and stops it, never both.
    int fd_ = -1;
    uint32_t bytes_per_line_ = 0;
    std::vector<BYTE> frame_;
};

}  // namespace winport::v4l2
