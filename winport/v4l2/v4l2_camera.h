// The machine's cameras through Video4Linux2, opened with libv4l2, which also
// offers the formats it can convert a camera's own into (so a camera that
// sends only Motion JPEG or Bayer still lists RGB24 and I420).
//
// Each video* node of the device folder (/dev, or the folder that
// ORVANE_V4L2_DIR names) that captures single-planar video is a camera: its
// card name, its bus path and its node. Its capabilities are the formats the
// engine takes (YUY2; I420 from YUV420 or YVU420; RGB24 from BGR24 or RGB24
// rows; Motion JPEG), the camera's own formats first and those libv4l2
// converts into after (for a camera that streams), at each frame size (a stepwise or continuous range at
// each size of the frame pipeline's table that it covers), each with the
// frame intervals the device lists (the fastest its default), as the camera
// filter offers them through IAMStreamConfig and IAMVideoControl.
#pragma once

#include "winport/sim/camera_filter.h"
#include "winport/sim/world.h"

#include <string>
#include <vector>

namespace winport::v4l2 {

// The device format behind a capability: the fourcc asked of the device, and
// whether libv4l2 makes it by converting the camera's own.
struct FormatSource {
    uint32_t fourcc;
    bool emulated;
};

struct Device {
    std::string node;    // "/dev/video0"
    sim::Camera camera;  // name: the card; path: the bus; description: the node
    std::vector<FormatSource> sources;  // one per capability, in the same order
};

// Where the video* nodes are.
std::string DeviceFolder();

// The capture devices in node order (those libv4l2 cannot open are left out).
std::vector<Device> ListCameras();

struct Capabilities {
    std::vector<sim::CameraCapability> capabilities;
    std::vector<FormatSource> sources;
};
// The capabilities of a device: its own formats (read from a handle without
// libv4l2's conversions), then those libv4l2 makes of them (from a handle
// with them; -1 for none: a camera that only reads, which libv4l2 cannot
// convert safely).
Capabilities CapabilitiesOf(int ownFd, int convertingFd);

// A filter of the camera (the camera filter over the device's pictures).
HRESULT BindCamera(const Device& device, REFIID iid, void** object);

}  // namespace winport::v4l2
