#include "winport/v4l2/v4l2_camera.h"

#include "winport/kernel.h"
#include "winport/media_type.h"

#include <libv4l2.h>
#include <linux/videodev2.h>

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <numeric>

namespace winport::v4l2 {
namespace {

constexpr LONGLONG kSecond = 10000000;  // 100 ns units
constexpr int kWaitMs = 100;            // longest a Fill waits for a picture

int Ioctl(int fd, unsigned long request, void* argument) {
    int result;
    do result = v4l2_ioctl(fd, request, argument);
    while (result < 0 && errno == EINTR);
    return result;
}

// The subtype a device format is streamed as; GUID_NULL for one the engine
// does not take.
GUID SubtypeOf(uint32_t fourcc) {
    switch (fourcc) {
        case V4L2_PIX_FMT_YUYV: return MEDIASUBTYPE_YUY2;
        case V4L2_PIX_FMT_YUV420: return MEDIASUBTYPE_I420;
        case V4L2_PIX_FMT_BGR24: return MEDIASUBTYPE_RGB24;
        case V4L2_PIX_FMT_MJPEG:
        case V4L2_PIX_FMT_JPEG: return MEDIASUBTYPE_MJPG;
        default: return GUID_NULL;
    }
}

uint32_t FourccOf(REFGUID subtype) {
    if (subtype == MEDIASUBTYPE_YUY2) return V4L2_PIX_FMT_YUYV;
    if (subtype == MEDIASUBTYPE_I420 || subtype == MEDIASUBTYPE_IYUV) return V4L2_PIX_FMT_YUV420;
    if (subtype == MEDIASUBTYPE_RGB24) return V4L2_PIX_FMT_BGR24;
    if (subtype == MEDIASUBTYPE_MJPG) return V4L2_PIX_FMT_MJPEG;
    return 0;
}

LONGLONG IntervalOf(const v4l2_fract& f) { return f.denominator ? kSecond * f.numerator / f.denominator : 0; }

std::vector<std::pair<LONG, LONG>> SizesOf(int fd, uint32_t fourcc) {
    std::vector<std::pair<LONG, LONG>> sizes;
    v4l2_frmsizeenum size{};
    size.pixel_format = fourcc;
    for (size.index = 0; Ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            sizes.emplace_back(LONG(size.discrete.width), LONG(size.discrete.height));
        } else {  // a range: its largest and smallest size
            sizes.emplace_back(LONG(size.stepwise.max_width), LONG(size.stepwise.max_height));
            if (size.stepwise.min_width != size.stepwise.max_width)
                sizes.emplace_back(LONG(size.stepwise.min_width), LONG(size.stepwise.min_height));
            break;
        }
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
    std::erase_if(intervals, [](LONGLONG i) { return i <= 0; });
    return intervals;
}

std::string Text(const uint8_t* bytes, size_t size) {
    return std::string(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), size));
}

}  // namespace

std::vector<sim::CameraCapability> CapabilitiesOf(int fd) {
    std::vector<sim::CameraCapability> capabilities;
    v4l2_fmtdesc format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (format.index = 0; Ioctl(fd, VIDIOC_ENUM_FMT, &format) == 0; ++format.index) {
        const GUID subtype = SubtypeOf(format.pixelformat);
        if (subtype == GUID_NULL) continue;
        for (const auto& size : SizesOf(fd, format.pixelformat)) {
            const LONG width = size.first, height = size.second;
            const bool listed = std::any_of(capabilities.begin(), capabilities.end(), [&](const auto& c) {
                return c.subtype == subtype && c.width == width && c.height == height;
            });
            if (listed) continue;  // MJPG and JPEG of one camera
            std::vector<LONGLONG> intervals = IntervalsOf(fd, format.pixelformat, width, height);
            const LONGLONG fastest =
                intervals.empty() ? kSecond / 30 : *std::min_element(intervals.begin(), intervals.end());
            capabilities.push_back({subtype, width, height, fastest, std::move(intervals)});
        }
    }
    return capabilities;
}

std::vector<Device> ListCameras() {
    std::vector<std::pair<int, std::string>> nodes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 5 && name.compare(0, 5, "video") == 0 &&
            std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            nodes.emplace_back(std::atoi(name.c_str() + 5), entry.path().string());
    }
    std::sort(nodes.begin(), nodes.end());
    std::vector<Device> devices;
    for (const auto& [number, node] : nodes) {
        int fd = v4l2_open(node.c_str(), O_RDWR | O_NONBLOCK);
        if (fd < 0) continue;
        v4l2_capability caps{};
        if (Ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0) {
            const uint32_t offered = caps.capabilities & V4L2_CAP_DEVICE_CAPS ? caps.device_caps : caps.capabilities;
            if (offered & V4L2_CAP_VIDEO_CAPTURE) {
                Device device{node, {}};
                device.camera.friendlyName = sim::WidenUtf8(Text(caps.card, sizeof(caps.card)));
                device.camera.devicePath = sim::WidenUtf8(Text(caps.bus_info, sizeof(caps.bus_info)));
                device.camera.description = sim::WidenUtf8(node);
                device.camera.capabilities = CapabilitiesOf(fd);
                devices.push_back(std::move(device));
            }
        }
        v4l2_close(fd);
    }
    return devices;
}

HRESULT BindCamera(const Device& device, REFIID iid, void** object) {
    auto* filter = new sim::CameraFilter(device.camera, std::make_unique<DeviceFrames>(device.node));
    HRESULT hr = filter->QueryInterface(iid, object);
    filter->Release();
    return hr;
}

HRESULT DeviceFrames::Start(const AM_MEDIA_TYPE& type, REFERENCE_TIME interval) {
    Stop();
    const VIDEOINFOHEADER* vih = VideoInfo(type);
    const uint32_t fourcc = FourccOf(type.subtype);
    if (!vih || !fourcc) return VFW_E_INVALIDMEDIATYPE;
    fd_ = v4l2_open(node_.c_str(), O_RDWR | O_NONBLOCK);
    if (fd_ < 0) {
        if (errno == ENOENT || errno == ENODEV) gone_ = true;
        OutputDebugStringA(("[v4l2] " + node_ + " cannot be opened: " + std::strerror(errno) + "\n").c_str());
        return gone_ ? HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED) : E_FAIL;
    }
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = uint32_t(vih->bmiHeader.biWidth);
    format.fmt.pix.height = uint32_t(std::abs(vih->bmiHeader.biHeight));
    format.fmt.pix.pixelformat = fourcc;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    if (Ioctl(fd_, VIDIOC_S_FMT, &format) != 0 || format.fmt.pix.pixelformat != fourcc ||
        LONG(format.fmt.pix.width) != vih->bmiHeader.biWidth ||
        LONG(format.fmt.pix.height) != std::abs(vih->bmiHeader.biHeight)) {
        OutputDebugStringA(("[v4l2] " + node_ + " refused the format\n").c_str());
        Stop();
        return VFW_E_INVALIDMEDIATYPE;
    }
    bytes_per_line_ = format.fmt.pix.bytesperline;
    frame_.resize(std::max<size_t>(format.fmt.pix.sizeimage, ImageBytes(type.subtype, vih->bmiHeader.biWidth,
                                                                        std::abs(vih->bmiHeader.biHeight))));
    // The rate is a wish: a device that keeps its own is streamed at that.
    v4l2_streamparm rate{};
    rate.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    const LONGLONG common = std::gcd(LONGLONG(interval), kSecond);
    rate.parm.capture.timeperframe = {uint32_t(interval / common), uint32_t(kSecond / common)};
    Ioctl(fd_, VIDIOC_S_PARM, &rate);
    return S_OK;
}

void DeviceFrames::Stop() {
    if (fd_ >= 0) v4l2_close(fd_);
    fd_ = -1;
}

HRESULT DeviceFrames::Fill(IMediaSample* sample, const AM_MEDIA_TYPE& type, int64_t) {
    const HRESULT lost = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    if (fd_ < 0) return lost;
    // The first read starts the stream (libv4l2 reads through mapped buffers
    // where the device has no read of its own), so poll only after one.
    ssize_t read = -1;
    for (int attempt = 0; attempt < 2 && read < 0; ++attempt) {
        read = v4l2_read(fd_, frame_.data(), frame_.size());
        if (read >= 0) break;
        if (errno != EAGAIN && errno != EINTR) {
            gone_ = errno == ENODEV || errno == EIO || errno == ENXIO;
            return gone_ ? lost : E_FAIL;
        }
        if (attempt == 0) {
            pollfd ready{fd_, POLLIN, 0};
            poll(&ready, 1, kWaitMs);  // whatever it says, the next read tells
        }
    }
    if (read < 0) return PushPin::kSkipSample;
    BYTE* out = nullptr;
    sample->GetPointer(&out);
    const size_t capacity = size_t(sample->GetSize());
    const VIDEOINFOHEADER* vih = VideoInfo(type);
    const LONG width = vih->bmiHeader.biWidth, height = std::abs(vih->bmiHeader.biHeight);
    if (type.subtype == MEDIASUBTYPE_MJPG) {
        if (size_t(read) > capacity) return VFW_E_BUFFER_OVERFLOW;
        std::memcpy(out, frame_.data(), size_t(read));
        return sample->SetActualDataLength(LONG(read));
    }
    const size_t bytes = ImageBytes(type.subtype, width, height);
    const bool rgb = type.subtype == MEDIASUBTYPE_RGB24;
    const size_t needed = rgb ? size_t(bytes_per_line_) * size_t(height) : bytes;
    if (bytes > capacity || size_t(read) < needed) return PushPin::kSkipSample;  // a short picture is dropped
    if (rgb) {
        // Rows come top-down; a positive height asks for them bottom-up.
        const size_t stride = bytes / size_t(height);
        for (LONG row = 0; row < height; ++row) {
            const LONG from = vih->bmiHeader.biHeight > 0 ? height - 1 - row : row;
            std::memcpy(out + size_t(row) * stride, frame_.data() + size_t(from) * bytes_per_line_, size_t(width) * 3);
        }
    } else {
        std::memcpy(out, frame_.data(), bytes);
    }
    return sample->SetActualDataLength(LONG(bytes));
}

}  // namespace winport::v4l2
