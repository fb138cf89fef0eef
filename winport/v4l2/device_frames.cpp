/*
 * Streams a Video4Linux2 camera's pictures into media samples. Start finds the device format that
 * belongs to the connection's type, opens the node, sets format and rate, then maps the driver's
 * buffers or, where the device offers no streaming, sizes a block for read(). Fill takes one
 * picture by the path Start chose, and both paths end in Deliver, which copies the picture and
 * stamps its times. Stop undoes however much of Start was reached, so Start also uses it to clean
 * up after a failure. Once an error shows that the device is lost, gone_ stays set and Fill
 * answers with an error from then on.
 */
#include "winport/v4l2/device_frames.h"

#include "winport/com.h"
#include "winport/kernel.h"
#include "winport/media_type.h"
#include "winport/push_source.h"
#include "winport/v4l2/device_io.h"

#include <libv4l2.h>
#include <linux/videodev2.h>

#include <poll.h>
#include <sys/mman.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <numeric>

namespace winport::v4l2 {
namespace {

constexpr LONGLONG kSecond = 10000000;  // 100 ns units
constexpr int kWaitMs = 100;            // longest a Fill waits for a picture
// What is asked for; the driver may grant another number, and MapBuffers goes by that.
constexpr uint32_t kBuffers = 4;

// The lowest byte is the first letter: 0x56595559 gives "YUYV".
std::string FourccText(uint32_t fourcc) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) text[size_t(i)] = char((fourcc >> (8 * i)) & 0xFF);
    return text;
}

std::string FormatText(uint32_t fourcc, uint32_t width, uint32_t height) {
    return std::to_string(width) + "x" + std::to_string(height) + " " + FourccText(fourcc);
}

// A steady clock, so that setting the system's time does not shift the stream. Deliver uses only
// the distance from the first value.
int64_t SteadyMicroseconds() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

HRESULT DeviceFrames::Failed(const char* call, int error) {
    if (LostError(error)) {
        // Logged once: the device is gone for good.
        if (gone_.exchange(true)) return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    }
    return LogDeviceError(device_.node, call, error);
}

HRESULT DeviceFrames::Open(const FormatSource& source) {
    // A format of the camera's own without libv4l2's conversions, so that
    // libv4l2 hands nothing else back for it; one that libv4l2 makes, with them.
    fd_ = OpenDevice(device_.node, source.emulated);
    return fd_ < 0 ? Failed("open", errno) : S_OK;
}

HRESULT DeviceFrames::SetFormat(const FormatSource& source, LONG width, LONG height) {
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = uint32_t(width);
    format.fmt.pix.height = uint32_t(height);
    format.fmt.pix.pixelformat = source.fourcc;
    // Asks for whole progressive pictures, not interlaced fields.
    format.fmt.pix.field = V4L2_FIELD_NONE;
    if (Ioctl(fd_, VIDIOC_S_FMT, &format) != 0) return Failed("VIDIOC_S_FMT", errno);
    // The driver may succeed with other values than those asked, and writes them into the same
    // struct. The layout is taken from there, as the copy must follow the rows the device really
    // sends.
    const v4l2_pix_format& got = format.fmt.pix;
    layout_ = {got.pixelformat, LONG(got.width), LONG(got.height), got.bytesperline, got.sizeimage};
    // Of what it hands back, a format of the same subtype is taken as it
    // comes (BGR24 for RGB24, YVU420 for YUV420); anything else is refused.
    const bool same = SubtypeOf(got.pixelformat) == SubtypeOf(source.fourcc) && layout_.width == width &&
                      layout_.height == height;
    // Holds checks the row step and picture size too, from which CopyPicture later works out its
    // offsets.
    if (!same || !layout_.Holds()) {
        OutputDebugStringA(("[v4l2] " + device_.node + " refused the format: asked " +
                            FormatText(source.fourcc, uint32_t(width), uint32_t(height)) + ", got " +
                            FormatText(got.pixelformat, got.width, got.height) + " in rows of " +
                            std::to_string(got.bytesperline) + " bytes, " + std::to_string(got.sizeimage) +
                            " a picture\n")
                               .c_str());
        return VFW_E_INVALIDMEDIATYPE;
    }
    return S_OK;
}

HRESULT DeviceFrames::MapBuffers() {
    v4l2_requestbuffers request{};
    request.count = kBuffers;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (Ioctl(fd_, VIDIOC_REQBUFS, &request) != 0) return Failed("VIDIOC_REQBUFS", errno);
    // Set before anything is mapped, so that a failure further down still makes Stop unmap and
    // release the buffers.
    mapped_ = true;
    if (request.count == 0) return Failed("VIDIOC_REQBUFS", ENOMEM);
    // count now holds the number granted.
    for (uint32_t i = 0; i < request.count; ++i) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = i;
        if (Ioctl(fd_, VIDIOC_QUERYBUF, &buffer) != 0) return Failed("VIDIOC_QUERYBUF", errno);
        void* start = v4l2_mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buffer.m.offset);
        if (start == MAP_FAILED) return Failed("mmap", errno);
        // Added in index order, so buffers_[i] is the driver's buffer i, as FillMapped expects.
        // Added before the queueing call, so that Stop unmaps it should that call fail.
        buffers_.push_back({start, buffer.length});
        // The driver fills only queued buffers, so they are all handed over before the stream is
        // turned on.
        if (Ioctl(fd_, VIDIOC_QBUF, &buffer) != 0) return Failed("VIDIOC_QBUF", errno);
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Ioctl(fd_, VIDIOC_STREAMON, &type) != 0) return Failed("VIDIOC_STREAMON", errno);
    return S_OK;
}

HRESULT DeviceFrames::Start(const AM_MEDIA_TYPE& type, REFERENCE_TIME interval) {
    // Starting again begins afresh; with nothing open this does nothing.
    Stop();
    const VIDEOINFOHEADER* vih = VideoInfo(type);
    if (!vih) return VFW_E_INVALIDMEDIATYPE;
    // biHeight is negative for a top-down picture, while the camera's sizes are positive.
    const LONG width = vih->bmiHeader.biWidth, height = std::abs(vih->bmiHeader.biHeight);
    // IYUV and I420 name the same plane layout, so both are looked up as I420.
    const GUID subtype = type.subtype == MEDIASUBTYPE_IYUV ? MEDIASUBTYPE_I420 : type.subtype;
    const auto& capabilities = device_.camera.capabilities;
    size_t index = 0;
    while (index < capabilities.size() && !(capabilities[index].subtype == subtype &&
                                            capabilities[index].width == width && capabilities[index].height == height))
        ++index;
    // The two lists run in parallel: the place of the matching capability is that of its device
    // format.
    if (index >= capabilities.size() || index >= device_.sources.size()) return VFW_E_INVALIDMEDIATYPE;
    const FormatSource& source = device_.sources[index];

    HRESULT hr = Open(source);
    if (SUCCEEDED(hr)) hr = SetFormat(source, width, height);
    if (FAILED(hr)) {
        Stop();
        return hr;
    }
    // The rate is a wish: a device that keeps its own is streamed at that.
    v4l2_streamparm rate{};
    rate.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The interval becomes a reduced fraction of a second: 400000 shares 400000 with 10000000 and
    // goes out as 1/25, while 333333 shares nothing and goes out as 333333/10000000.
    const LONGLONG common = std::gcd(LONGLONG(interval), kSecond);
    rate.parm.capture.timeperframe = {uint32_t(interval / common), uint32_t(kSecond / common)};
    const v4l2_fract& kept = rate.parm.capture.timeperframe;
    // The driver writes the rate it keeps into the same struct; 1/30 gives an interval of 333333.
    // A zero in either part counts as no answer, which also keeps the division below from dividing
    // by zero.
    const bool answered = Ioctl(fd_, VIDIOC_S_PARM, &rate) == 0 && kept.numerator > 0 && kept.denominator > 0;
    interval_ = answered ? kSecond * kept.numerator / kept.denominator : interval;

    v4l2_capability caps{};
    // The read() block takes the larger of two sizes because PictureBytes is 0 for a compressed
    // format, where only the driver's sizeImage tells how big a picture can get.
    if (Ioctl(fd_, VIDIOC_QUERYCAP, &caps) != 0) hr = Failed("VIDIOC_QUERYCAP", errno);
    else if (OfferedCaps(caps) & V4L2_CAP_STREAMING) hr = MapBuffers();
    else frame_.resize(std::max<size_t>(layout_.sizeImage, layout_.PictureBytes()));
    if (FAILED(hr)) Stop();
    return hr;
}

void DeviceFrames::Stop() {
    if (fd_ < 0) return;
    if (mapped_) {
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // The order matters: the stream stops before its buffers are unmapped, and they are
        // unmapped before they are released, since a driver may refuse to release buffers still
        // mapped.
        Ioctl(fd_, VIDIOC_STREAMOFF, &type);
        for (const Mapped& buffer : buffers_) v4l2_munmap(buffer.start, buffer.length);
        v4l2_requestbuffers none{};
        none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        none.memory = V4L2_MEMORY_MMAP;
        // A count of 0 releases the driver's buffers.
        Ioctl(fd_, VIDIOC_REQBUFS, &none);
    }
    v4l2_close(fd_);
    fd_ = -1;
    mapped_ = false;
    buffers_.clear();
    frame_.clear();
    // The next stream counts its times from its own first picture. gone_ is left alone, so a lost
    // device stays lost through another Start.
    stamped_ = false;
}

HRESULT DeviceFrames::Deliver(const BYTE* picture, size_t bytes, int64_t microseconds, IMediaSample* sample,
                              const AM_MEDIA_TYPE& type) {
    BYTE* out = nullptr;
    sample->GetPointer(&out);
    const VIDEOINFOHEADER* vih = VideoInfo(type);
    // A positive biHeight means rows stored bottom-up.
    const size_t written =
        CopyPicture(layout_, picture, bytes, type.subtype, vih->bmiHeader.biHeight > 0, out, size_t(sample->GetSize()));
    if (written == 0) {
        // Short of what the format needs (or larger than a sample): dropped.
        if (!shortLogged_)
            OutputDebugStringA(("[v4l2] " + device_.node + " dropped a picture of " + std::to_string(bytes) +
                                " bytes (the format fills " + std::to_string(layout_.PictureBytes()) +
                                ", a sample holds " + std::to_string(sample->GetSize()) + ")\n")
                                   .c_str());
        shortLogged_ = true;
        return PushPin::kSkipSample;
    }
    // Time zero is the first picture delivered; one dropped above does not set it.
    if (!stamped_) first_ = microseconds;
    stamped_ = true;
    // Microseconds times 10 are 100 ns units: a picture 33366 microseconds after the first starts
    // at 333660. The end is always one interval later, whenever the next picture really comes.
    REFERENCE_TIME start = (microseconds - first_) * 10, end = start + interval_;
    sample->SetTime(&start, &end);
    return sample->SetActualDataLength(LONG(written));
}

HRESULT DeviceFrames::FillMapped(IMediaSample* sample, const AM_MEDIA_TYPE& type) {
    pollfd ready{fd_, POLLIN, 0};
    // A camera that sends nothing costs one wait and a skipped sample, so Fill does not block for
    // good.
    if (poll(&ready, 1, kWaitMs) == 0) return PushPin::kSkipSample;
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    // The node is open non-blocking, so EAGAIN only means that no picture is ready yet.
    if (Ioctl(fd_, VIDIOC_DQBUF, &buffer) != 0)
        return errno == EAGAIN ? PushPin::kSkipSample : Failed("VIDIOC_DQBUF", errno);
    HRESULT hr = PushPin::kSkipSample;
    // A picture the driver marks damaged is given back unread.
    if (buffer.index < buffers_.size() && !(buffer.flags & V4L2_BUF_FLAG_ERROR)) {
        const Mapped& mapped = buffers_[buffer.index];
        // A time of zero is taken as none given, and the clock stands in.
        const bool timed = buffer.timestamp.tv_sec != 0 || buffer.timestamp.tv_usec != 0;
        const int64_t microseconds =
            timed ? int64_t(buffer.timestamp.tv_sec) * 1000000 + buffer.timestamp.tv_usec : SteadyMicroseconds();
        // Capped at the mapping's length, so that the copy cannot read past it whatever the driver
        // reports.
        hr = Deliver(static_cast<const BYTE*>(mapped.start), std::min<size_t>(buffer.bytesused, mapped.length),
                     microseconds, sample, type);
    }
    // The buffer goes back whether its picture was delivered, dropped or damaged; if kept, the
    // driver would soon have none left to fill. It goes back only after Deliver has copied from
    // it, as the driver may then overwrite it.
    if (Ioctl(fd_, VIDIOC_QBUF, &buffer) != 0) {
        const HRESULT failed = Failed("VIDIOC_QBUF", errno);
        if (hr != S_OK) return failed;  // a picture read before the failure still goes
    }
    return hr;
}

HRESULT DeviceFrames::FillRead(IMediaSample* sample, const AM_MEDIA_TYPE& type) {
    // The first read starts the device's stream, so poll only after one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const ssize_t read = v4l2_read(fd_, frame_.data(), frame_.size());
        // A read of 0 bytes also comes here: CopyPicture refuses it and Deliver skips the sample.
        if (read >= 0) return Deliver(frame_.data(), size_t(read), SteadyMicroseconds(), sample, type);
        // These two mean no picture yet. After the first try the poll below waits up to kWaitMs,
        // after the second the sample is skipped.
        if (errno != EAGAIN && errno != EINTR) return Failed("read", errno);
        if (attempt == 0) {
            pollfd ready{fd_, POLLIN, 0};
            poll(&ready, 1, kWaitMs);  // whatever it says, the next read tells
        }
    }
    return PushPin::kSkipSample;
}

HRESULT DeviceFrames::Fill(IMediaSample* sample, const AM_MEDIA_TYPE& type, int64_t) {
    if (fd_ < 0 || gone_) return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    return mapped_ ? FillMapped(sample, type) : FillRead(sample, type);
}

}  // namespace winport::v4l2
