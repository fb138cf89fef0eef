// A Video4Linux2 camera of the tests' own that libv4l2, and so the engine,
// cannot tell from a driver. Its node is a plain file in a scratch folder;
// the calls made of the kernel for that node (open, ioctl, read, mmap,
// close: libv4l2 makes them through syscall()) are answered here as a driver
// answers them, with mapped buffers that carry the driver's time, a read()
// for a camera that streams no other way, and the errors a driver gives.
//
// The library stands in front of the C library's syscall, open and close
// when a test program is linked with it (ahead of the C library, as any
// library of the program is); every call for anything else goes through
// unchanged.
#pragma once

#include <linux/videodev2.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace fake_v4l2 {

struct FakeFormat {
    uint32_t fourcc;  // V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_YUV420 or V4L2_PIX_FMT_MJPEG
    std::vector<std::pair<uint32_t, uint32_t>> sizes;  // discrete sizes; none: the range
    v4l2_frmsize_stepwise range{};                     // steps of 1 make it continuous
    uint32_t padding = 0;  // bytes each row carries beyond the picture (even; uncompressed only)
};

struct FakeCameraSpec {
    std::string card = "Fake Camera";
    std::string bus = "platform:fake-camera-0";
    std::vector<FakeFormat> formats;
    bool streaming = true;  // mapped buffers only; false: read() only
    uint32_t fps = 30;      // its fastest rate; 15 is offered too
};

// Picture n of every fake camera: four upright bands (luma 40, 100, 160 and
// 220, each with its own colour) and, in a strip below the middle, the
// picture's number as 16 blocks, dark for 0 and bright for 1. Planar 4:2:0
// (I420), rows unpadded.
std::vector<uint8_t> PatternI420(uint32_t width, uint32_t height, int64_t n);

// One picture the camera handed to the program: its number and the driver's
// time of it (CLOCK_MONOTONIC microseconds).
struct SentPicture {
    int64_t number;
    int64_t microseconds;
};

struct FakeDevice;

class FakeCamera {
public:
    // Makes `folder`/video<number> and answers for it until destroyed.
    FakeCamera(const std::filesystem::path& folder, int number, FakeCameraSpec spec);
    ~FakeCamera();
    FakeCamera(const FakeCamera&) = delete;
    FakeCamera& operator=(const FakeCamera&) = delete;

    const std::string& Node() const;
    // Unplugged: the node goes, and every call on an open handle fails with ENODEV.
    void Pull();
    // While set, S_FMT, REQBUFS, STREAMON and read() answer EBUSY, as for a
    // camera another program streams.
    void AnswerBusy(bool busy);
    // Opening fails with this error (0: it opens).
    void RefuseOpen(int error);
    // While set, each picture fills only half its buffer (bytesused), as a
    // picture cut short.
    void CutPictures(bool cut);
    // While set, S_FMT answers rows shorter than the width needs, as a broken
    // driver might.
    void AnswerShortRows(bool shortRows);
    // What the camera streams now (set by S_FMT).
    v4l2_pix_format Format() const;
    std::vector<SentPicture> Sent() const;
    size_t SentCount() const;

private:
    std::shared_ptr<FakeDevice> device_;
};

// A scratch folder for the nodes, named to the engine through ORVANE_V4L2_DIR
// while it exists; removed with everything in it.
class FakeCameraFolder {
public:
    FakeCameraFolder();
    ~FakeCameraFolder();
    FakeCameraFolder(const FakeCameraFolder&) = delete;
    FakeCameraFolder& operator=(const FakeCameraFolder&) = delete;
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
    std::string previous_;
    bool had_previous_ = false;
};

}  // namespace fake_v4l2
