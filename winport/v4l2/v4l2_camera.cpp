/*
 * Finds the video capture nodes in the device folder, works out which pictures they can deliver,
 * and wraps a chosen one in a camera filter. ListCameras opens a node, checks what it offers and
 * hands its handles to CapabilitiesOf, which collects the formats, sorts them by preference and
 * expands them into sizes and frame intervals through SizesOf and IntervalsOf. Capabilities and
 * the sources behind them grow in step, so one index serves both. The handles are closed before
 * the list is returned, and BindCamera works from the Device record alone.
 */
#include "winport/v4l2/v4l2_camera.h"

#include "winport/v4l2/device_frames.h"
#include "winport/v4l2/device_io.h"
#include "winport/v4l2/frame_sizes.h"
#include "winport/v4l2/picture_layout.h"

#include <libv4l2.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace winport::v4l2 {
namespace {

constexpr LONGLONG kSecond = 10000000;  // 100 ns units

// A fraction of 1/30 s gives 10000000 * 1 / 30 = 333333 units, rounded down. A zero denominator
// gives 0, which IntervalsOf drops later.
LONGLONG IntervalOf(const v4l2_fract& f) { return f.denominator ? kSecond * f.numerator / f.denominator : 0; }

bool Covers(const v4l2_frmsize_stepwise& range, LONG width, LONG height) {
    const auto w = uint32_t(width), h = uint32_t(height);
    // A step of 0 is read as 1, since the steps are divisors below.
    const uint32_t stepW = std::max(range.step_width, 1u), stepH = std::max(range.step_height, 1u);
    // The minimums are tested before the subtractions because those are unsigned. With a minimum
    // width of 160 and a step of 16, 640 fits (480 % 16 = 0) but 648 does not (488 % 16 = 8).
    return w >= range.min_width && w <= range.max_width && h >= range.min_height && h <= range.max_height &&
           (w - range.min_width) % stepW == 0 && (h - range.min_height) % stepH == 0;
}

std::vector<std::pair<LONG, LONG>> SizesOf(int fd, uint32_t fourcc) {
    std::vector<std::pair<LONG, LONG>> sizes;
    v4l2_frmsizeenum size{};
    size.pixel_format = fourcc;
    for (size.index = 0; Ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            sizes.emplace_back(LONG(size.discrete.width), LONG(size.discrete.height));
            continue;
        }
        // A range: the pipeline's sizes inside it.
        for (const auto& [width, height] : kPipelineFrameSizes)
            if (Covers(size.stepwise, width, height)) sizes.emplace_back(width, height);
        // V4L2 describes a range in a single entry, so no further index is asked for.
        break;
    }
    return sizes;
}

std::vector<LONGLONG> IntervalsOf(int fd, uint32_t fourcc, LONG width, LONG height) {
    std::vector<LONGLONG> intervals;
    v4l2_frmivalenum interval{};
    interval.pixel_format = fourcc;
    interval.width = uint32_t(width);
    interval.height = uint32_t(height);
    for (interval.index = 0; Ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0; ++interval.index) {
        if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            intervals.push_back(IntervalOf(interval.discrete));
        } else {  // a range: its fastest and slowest interval
            intervals.push_back(IntervalOf(interval.stepwise.min));
            intervals.push_back(IntervalOf(interval.stepwise.max));
            break;
        }
    }
    // A 0 left in the list would win as the fastest interval in CapabilitiesOf.
    std::erase_if(intervals, [](LONGLONG i) { return i <= 0; });
    return intervals;
}

// The length is bounded by the array, so a text that fills it without a terminator is not read
// past its end.
std::string Text(const uint8_t* bytes, size_t size) {
    return std::string(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), size));
}

}  // namespace

std::string DeviceFolder() {
    const char* folder = std::getenv("ORVANE_V4L2_DIR");
    // An empty variable counts as unset.
    return folder && *folder ? folder : "/dev";
}

Capabilities CapabilitiesOf(int ownFd, int convertingFd) {
    std::vector<FormatSource> formats;
    for (const int fd : {ownFd, convertingFd}) {
        v4l2_fmtdesc format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // A negative handle ends the loop at once, so a camera without a converting handle lists
        // just its own formats.
        for (format.index = 0; fd >= 0 && Ioctl(fd, VIDIOC_ENUM_FMT, &format) == 0; ++format.index) {
            const bool emulated = fd == convertingFd;
            // The converting handle can list the camera's own formats too. Matching the flag to
            // the handle takes a format from one of the two, not from both.
            if (SubtypeOf(format.pixelformat) != GUID_NULL && emulated == ((format.flags & V4L2_FMT_FLAG_EMULATED) != 0))
                formats.push_back({format.pixelformat, emulated});
        }
    }
    // Of two formats that give one subtype, the one taken as it comes first.
    std::stable_sort(formats.begin(), formats.end(), [](const FormatSource& a, const FormatSource& b) {
        // False sorts before true: own formats as they come, own formats swapped, converted ones
        // as they come, converted ones swapped. The stable sort keeps the device's order within a
        // group.
        return std::pair(a.emulated, Swapped(a.fourcc)) < std::pair(b.emulated, Swapped(b.fourcc));
    });
    Capabilities result;
    for (const FormatSource& source : formats) {
        const int fd = source.emulated ? convertingFd : ownFd;
        const GUID subtype = SubtypeOf(source.fourcc);
        for (const auto& size : SizesOf(fd, source.fourcc)) {
            const LONG width = size.first, height = size.second;
            // The sort above makes the first source to reach a subtype and size the preferred one;
            // later sources for the same pair are dropped.
            const bool listed = std::any_of(result.capabilities.begin(), result.capabilities.end(), [&](const auto& c) {
                return c.subtype == subtype && c.width == width && c.height == height;
            });
            if (listed) continue;  // MJPG and JPEG of one camera, its own YUYV and libv4l2's I420 of it
            std::vector<LONGLONG> intervals = IntervalsOf(fd, source.fourcc, width, height);
            // The shortest interval is the highest rate. With none listed, 30 frames a second is
            // assumed (333333 units).
            const LONGLONG fastest =
                intervals.empty() ? kSecond / 30 : *std::min_element(intervals.begin(), intervals.end());
            // Both lists are pushed together, after the duplicate check, to keep their indexes
            // paired.
            result.capabilities.push_back({subtype, width, height, fastest, std::move(intervals)});
            result.sources.push_back(source);
        }
    }
    return result;
}

std::vector<Device> ListCameras() {
    std::vector<std::pair<int, std::string>> nodes;
    std::error_code error;
    // With the error code passed in, a folder that cannot be opened gives an empty list instead of
    // an exception.
    for (const auto& entry : std::filesystem::directory_iterator(DeviceFolder(), error)) {
        const std::string name = entry.path().filename().string();
        // The name needs at least one digit and nothing but digits after the prefix: "video0"
        // passes, "video" and "video0a" do not.
        if (name.size() > 5 && name.compare(0, 5, "video") == 0 &&
            std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            nodes.emplace_back(std::atoi(name.c_str() + 5), entry.path().string());
    }
    // Sorting on the parsed number puts video2 before video10, which sorting on names would not.
    std::sort(nodes.begin(), nodes.end());
    std::vector<Device> devices;
    for (const auto& [number, node] : nodes) {
        const int fd = OpenDevice(node, false);
        if (fd < 0) {
            LogDeviceError(node, "open", errno);
            continue;
        }
        v4l2_capability caps{};
        if (Ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0 && (OfferedCaps(caps) & V4L2_CAP_VIDEO_CAPTURE)) {
            Device device{node, {}, {}};
            device.camera.friendlyName = sim::WidenUtf8(Text(caps.card, sizeof(caps.card)));
            device.camera.devicePath = sim::WidenUtf8(Text(caps.bus_info, sizeof(caps.bus_info)));
            device.camera.description = sim::WidenUtf8(node);
            // The second handle is opened beside the first, as CapabilitiesOf reads from both. If
            // opening it fails, the camera is still listed with its own formats.
            const int converting = OfferedCaps(caps) & V4L2_CAP_STREAMING ? OpenDevice(node, true) : -1;
            Capabilities offered = CapabilitiesOf(fd, converting);
            if (converting >= 0) v4l2_close(converting);
            device.camera.capabilities = std::move(offered.capabilities);
            device.sources = std::move(offered.sources);
            devices.push_back(std::move(device));
        }
        v4l2_close(fd);
    }
    return devices;
}

HRESULT BindCamera(const Device& device, REFIID iid, void** object) {
    auto* filter = new sim::CameraFilter(device.camera, std::make_unique<DeviceFrames>(device));
    HRESULT hr = filter->QueryInterface(iid, object);
    // QueryInterface has taken a reference for the caller by now, so this gives up the local one;
    // after a failure nothing here holds the filter.
    filter->Release();
    return hr;
}

}  // namespace winport::v4l2
