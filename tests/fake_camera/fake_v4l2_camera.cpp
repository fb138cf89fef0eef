/*
 * Plays V4L2 cameras inside the process by replacing the C library's syscall, open, open64 and
 * close: calls on a registered node are answered here, the others go on to the real functions. A
 * FakeCamera registers a FakeDevice under a path, and opening that path makes a Handle whose
 * eventfd number is the descriptor the caller gets. Control, Read and Map then act on the device
 * under its mutex. A producer thread, started by STREAMON or by the first read(), draws numbered
 * pictures into queued buffers or into one latest picture. A streaming caller must request buffers
 * before it can queue them or start.
 */
#include "tests/fake_camera/fake_v4l2_camera.h"

#include "winport/colour_converter.h"
#include "winport/sim/mjpeg_encoder.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

namespace fake_v4l2 {

// ---- the pattern ---------------------------------------------------------------------

std::vector<uint8_t> PatternI420(uint32_t width, uint32_t height, int64_t n) {
    // Four vertical colour bars, one entry of each table per bar. Neighbouring bars differ in all
    // three planes, so a swapped plane or a shifted column shows.
    static constexpr uint8_t kLuma[4] = {40, 100, 160, 220};
    static constexpr uint8_t kU[4] = {150, 90, 170, 110};
    static constexpr uint8_t kV[4] = {110, 170, 90, 150};
    const size_t w = width, h = height, cw = w / 2, ch = h / 2;
    std::vector<uint8_t> picture(w * h + 2 * cw * ch);
    uint8_t* y = picture.data();
    uint8_t* u = y + w * h;
    uint8_t* v = u + cw * ch;
    // The strip lies between 11/16 and 13/16 of the height, rows 495 to 584 of 720, and is cut
    // into 16 blocks. The block is at least one pixel wide, so a tiny width does not divide by
    // zero.
    const size_t stripTop = h * 11 / 16, stripBottom = h * 13 / 16, block = std::max<size_t>(w / 16, 1);
    // The strip spells the low 16 bits of n, highest bit on the left: for n = 5 blocks 13 and 15
    // are white. Columns left over after 16 blocks stay dark, as columns 96 to 99 do at width 100.
    // The test for 16 comes first because 15 - x / block would wrap below zero.
    auto bit = [&](size_t x) { return x / block < 16 && ((n >> (15 - x / block)) & 1) != 0; };
    for (size_t row = 0; row < h; ++row)
        for (size_t x = 0; x < w; ++x) {
            const bool strip = row >= stripTop && row < stripBottom;
            y[row * w + x] = strip ? (bit(x) ? 235 : 16) : kLuma[x * 4 / w];
        }
    for (size_t row = 0; row < ch; ++row)
        for (size_t x = 0; x < cw; ++x) {
            // A chroma row covers two luma rows, so it is doubled before it is compared with the
            // strip. The strip gets neutral chroma, 128, and carries its bits in luma alone.
            const bool strip = row * 2 >= stripTop && row * 2 < stripBottom;
            // The chroma plane is w / 2 wide, so x * 8 / w runs from 0 to 3 just as x * 4 / w does
            // for luma.
            u[row * cw + x] = strip ? 128 : kU[x * 8 / w];
            v[row * cw + x] = strip ? 128 : kV[x * 8 / w];
        }
    return picture;
}

namespace {

constexpr uint32_t kSlowFps = 15;

// Bytes in a row without padding. Any other format gives 0, as Motion JPEG has no fixed row
// length.
uint32_t MinimumLine(uint32_t fourcc, uint32_t width) {
    return fourcc == V4L2_PIX_FMT_YUYV ? width * 2 : fourcc == V4L2_PIX_FMT_YUV420 ? width : 0;
}

int64_t MonotonicMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Picture n packed as the format lays it out, padding bytes included.
std::vector<uint8_t> Packed(const v4l2_pix_format& format, int64_t n, winport::sim::MjpegEncoder& jpeg) {
    const uint32_t w = format.width, h = format.height, line = format.bytesperline;
    const std::vector<uint8_t> planes = PatternI420(w, h, n);
    const uint8_t* y = planes.data();
    const uint8_t* u = y + size_t(w) * h;
    const uint8_t* v = u + size_t(w / 2) * (h / 2);
    std::vector<uint8_t> out(format.sizeimage, 0xEE);  // padding a reader must skip
    if (format.pixelformat == V4L2_PIX_FMT_YUYV) {
        // Each four bytes carry two pixels, so the width has to be even. YUYV has chroma on every
        // row but I420 only on every second one, so rows 0 and 1 both take chroma row 0.
        for (uint32_t row = 0; row < h; ++row)
            for (uint32_t x = 0; x < w; x += 2) {
                uint8_t* p = out.data() + size_t(row) * line + size_t(x) * 2;
                const size_t c = size_t(row / 2) * (w / 2) + x / 2;
                p[0] = y[size_t(row) * w + x];
                p[1] = u[c];
                p[2] = y[size_t(row) * w + x + 1];
                p[3] = v[c];
            }
    } else if (format.pixelformat == V4L2_PIX_FMT_YUV420) {
        // The chroma planes follow the luma plane with half its line length, padding included;
        // Adjust sizes sizeimage by the same sum.
        uint8_t* outU = out.data() + size_t(line) * h;
        uint8_t* outV = outU + size_t(line / 2) * (h / 2);
        for (uint32_t row = 0; row < h; ++row) std::memcpy(out.data() + size_t(row) * line, y + size_t(row) * w, w);
        for (uint32_t row = 0; row < h / 2; ++row) {
            std::memcpy(outU + size_t(row) * (line / 2), u + size_t(row) * (w / 2), w / 2);
            std::memcpy(outV + size_t(row) * (line / 2), v + size_t(row) * (w / 2), w / 2);
        }
    } else {  // Motion JPEG of the picture in colour
        // Rounds the row up to a multiple of four bytes: width 6 gives 18 + 2 = 20, width 8 gives
        // 24 + 0.
        const size_t stride = w * 3 + w % 4;
        // A row to spare: libswscale reads a little past the last pixel.
        std::vector<uint8_t> bitmap(stride * h), bgr(stride * (h + 1));
        winport::ConvertToRgb24(MEDIASUBTYPE_I420, planes.data(), int(w), int(h), bitmap.data(), int(stride));
        for (uint32_t row = 0; row < h; ++row)  // the encoder takes rows top-down
            std::memcpy(bgr.data() + row * stride, bitmap.data() + (h - 1 - row) * stride, stride);
        // The vector shrinks to what the encoder wrote, so its size, and with it the buffer's
        // bytesused, varies from picture to picture instead of staying at sizeimage.
        const size_t bytes = jpeg.Encode(bgr.data(), int(w), int(h), ptrdiff_t(stride), out.data(), out.size());
        out.resize(bytes);
    }
    return out;
}

}  // namespace

struct Handle;

// All the state of one camera. The registry, the FakeCamera and each open Handle share ownership,
// so a device outlives its FakeCamera while a descriptor is still open. What changes after
// construction is guarded by the mutex.
struct FakeDevice {
    FakeCameraSpec spec;
    std::string node;

    mutable std::mutex mutex;
    // One condition serves the producer's sleep between pictures and the callers waiting in DQBUF
    // and read(). It is therefore signalled with notify_all, and each waiter tests its own
    // predicate.
    std::condition_variable changed;
    // Set by Pull and not taken back: from then on calls on open handles answer ENODEV and a new
    // open answers ENOENT.
    bool gone = false;
    bool busy = false;
    int openError = 0;
    // Faults to play on request: cut halves the bytes reported for a streamed picture, shortRows
    // halves the bytesperline that S_FMT answers.
    bool cut = false, shortRows = false;
    v4l2_pix_format format{};
    uint32_t fps = 30;
    std::set<Handle*> handles;

    // Mapped buffers, owned by one handle.
    Handle* owner = nullptr;
    int memory = -1;  // memfd holding every buffer
    uint8_t* view = nullptr;
    // Length of one buffer in whole pages; buffer i starts at i * bufferLength in the memfd.
    size_t bufferLength = 0;
    struct Buffer {
        // With both false the buffer belongs to the application. QBUF sets queued, the producer
        // turns that into done, and DQBUF clears done again.
        bool queued = false, done = false;
        uint32_t bytesused = 0, sequence = 0;
        int64_t microseconds = 0;
    };
    std::vector<Buffer> buffers;
    // Buffer indices, oldest first: queue waits to be filled, finished waits for DQBUF.
    std::deque<uint32_t> queue, finished;
    bool streaming = false;

    // read(): the latest picture, for the handle that reads.
    Handle* reader = nullptr;
    bool reading = false;
    std::vector<uint8_t> latest;
    bool fresh = false;
    int64_t latestNumber = 0, latestTime = 0;

    std::thread producer;
    bool producing = false;
    int64_t number = 0;  // of the stream's first picture: the pictures of earlier streams
    int64_t firstTime = 0;
    // Pictures the application took through DQBUF or read(). Those dropped or overwritten are not
    // listed.
    std::vector<SentPicture> sent;
    winport::sim::MjpegEncoder jpeg;  // producer only

    ~FakeDevice() {
        // The thread writes into the mapped view, so it has to end before the buffers are
        // unmapped.
        if (producer.joinable()) producer.join();
        FreeBuffers();
    }
    bool Adjust(v4l2_pix_format* pix) const;
    void StartProducing(std::unique_lock<std::mutex>& lock);
    void StopProducing(std::unique_lock<std::mutex>& lock);
    void Produce();
    void FreeBuffers();
    void Signal();
};

// One open descriptor, created by Open and deleted by Close. Its shared pointer keeps the device
// alive.
struct Handle {
    std::shared_ptr<FakeDevice> device;
    int fd;  // an eventfd: readable while a picture waits, as a driver's node polls
    bool nonblocking;
};

namespace {

// Plain globals, constant-initialised: the calls below may come before any
// constructor of this library has run, and from inside a thread's wait.
std::mutex g_registryMutex;
constinit std::vector<std::shared_ptr<FakeDevice>> g_registry;
constexpr size_t kHandleSlots = 65536;
// Indexed by descriptor number and atomic, so each intercepted call can look itself up without
// taking a lock.
std::array<std::atomic<Handle*>, kHandleSlots> g_handles{};

Handle* HandleOf(long fd) {
    // The argument may be any system call's first argument, an address for instance, so it is
    // checked against the table before it is used as an index.
    if (fd < 0 || size_t(fd) >= kHandleSlots) return nullptr;
    return g_handles[size_t(fd)].load(std::memory_order_acquire);
}

// The path is compared as a string, so another spelling of the same path is not recognised. The
// registry lock is released on return, before the caller locks the device; the two locks are not
// held together.
std::shared_ptr<FakeDevice> DeviceAt(const char* path) {
    if (!path) return nullptr;
    std::lock_guard<std::mutex> lock(g_registryMutex);
    for (const auto& device : g_registry)
        if (device->node == path) return device;
    return nullptr;
}

// The C library's own function behind ours (no guarded static: a thread
// waiting on one would call syscall again).
template <typename F>
F Real(std::atomic<void*>& slot, const char* name) {
    void* function = slot.load(std::memory_order_acquire);
    if (!function) {
        // RTLD_NEXT looks past this library, which would otherwise find its own function. Two
        // threads may both get here at first; they store the same pointer.
        function = dlsym(RTLD_NEXT, name);
        slot.store(function, std::memory_order_release);
    }
    return reinterpret_cast<F>(function);
}
std::atomic<void*> g_realSyscall{nullptr}, g_realOpen{nullptr}, g_realOpen64{nullptr}, g_realClose{nullptr};

long Fail(int error) {
    errno = error;
    return -1;
}

// Reading an eventfd returns its whole count and resets it to zero, so poll stops reporting the
// node readable. The descriptor is non-blocking, so draining an empty one returns at once.
void Drain(int fd) {
    uint64_t count = 0;
    [[maybe_unused]] ssize_t ignored = read(fd, &count, sizeof(count));
}

}  // namespace

void FakeDevice::Signal() {
    const uint64_t one = 1;
    for (Handle* handle : handles) {
        [[maybe_unused]] ssize_t ignored = write(handle->fd, &one, sizeof(one));
    }
}

bool FakeDevice::Adjust(v4l2_pix_format* pix) const {
    const FakeFormat* chosen = &spec.formats.front();
    for (const FakeFormat& f : spec.formats)
        if (f.fourcc == pix->pixelformat) chosen = &f;
    // Read before the structure is cleared below, as the size asked for is in it.
    uint32_t w = pix->width, h = pix->height;
    if (!chosen->sizes.empty()) {
        // Nearest by the sum of both differences, the first in the list on a tie. With 640x480 and
        // 1280x720 on offer, 800x600 is 160 + 120 = 280 from the first and 480 + 120 = 600 from
        // the second, so it becomes 640x480.
        auto distance = [&](const std::pair<uint32_t, uint32_t>& s) {
            return std::labs(long(s.first) - long(w)) + std::labs(long(s.second) - long(h));
        };
        const auto nearest = std::min_element(chosen->sizes.begin(), chosen->sizes.end(),
                                              [&](const auto& a, const auto& b) { return distance(a) < distance(b); });
        w = nearest->first;
        h = nearest->second;
    } else {
        const v4l2_frmsize_stepwise& r = chosen->range;
        w = std::clamp(w, r.min_width, r.max_width);
        h = std::clamp(h, r.min_height, r.max_height);
        // Rounds down to a step counted from the minimum, not from zero: with minimum 32 and step
        // 16, width 100 loses (100 - 32) % 16 = 4 and becomes 96. A step of 0 is taken as 1 to
        // avoid dividing by zero.
        w -= (w - r.min_width) % std::max(r.step_width, 1u);
        h -= (h - r.min_height) % std::max(r.step_height, 1u);
    }
    *pix = {};
    pix->pixelformat = chosen->fourcc;
    pix->width = w;
    pix->height = h;
    pix->field = V4L2_FIELD_NONE;
    pix->colorspace = V4L2_COLORSPACE_SMPTE170M;
    if (chosen->fourcc == V4L2_PIX_FMT_MJPEG) {
        // Room for the compressed picture, not its length; bytesperline stays 0.
        pix->sizeimage = w * h * 2;
    } else {
        // At 640x480 without padding, YUYV gets 1280 * 480 = 614400 bytes and YUV420 gets 640 *
        // 480 + 2 * 320 * 240 = 460800.
        pix->bytesperline = MinimumLine(chosen->fourcc, w) + chosen->padding;
        pix->sizeimage = chosen->fourcc == V4L2_PIX_FMT_YUYV ? pix->bytesperline * h
                                                             : pix->bytesperline * h + 2 * (pix->bytesperline / 2) * (h / 2);
    }
    return true;
}

// The caller holds the mutex, so the new thread waits at its first line until the caller releases
// it or waits. A second call while pictures are produced does nothing.
void FakeDevice::StartProducing(std::unique_lock<std::mutex>&) {
    if (producing) return;
    producing = true;
    if (producer.joinable()) producer.join();
    producer = std::thread(&FakeDevice::Produce, this);
}

// Releases the caller's lock while joining, because the producer needs the mutex to see the flag
// and leave. Other calls can run in that gap, so callers clear streaming or reading, or set gone,
// beforehand. The thread is moved to a local first, so a second caller meanwhile finds nothing to
// join.
void FakeDevice::StopProducing(std::unique_lock<std::mutex>& lock) {
    producing = false;
    changed.notify_all();
    if (producer.joinable() && producer.get_id() != std::this_thread::get_id()) {
        std::thread running = std::move(producer);
        lock.unlock();
        running.join();
        lock.lock();
    }
}

// Holds the mutex except while it waits for the next slot, drawing included. Slots are counted
// from the start and not from the last picture, so delays do not add up: at 30 pictures a second
// the interval is 33333 microseconds and slot 3 is due at 99999.
void FakeDevice::Produce() {
    std::unique_lock<std::mutex> lock(mutex);
    const auto started = std::chrono::steady_clock::now();
    const int64_t base = MonotonicMicroseconds();
    const auto interval = std::chrono::microseconds(1000000 / fps);
    int64_t k = 0;
    for (; producing && !gone; ++k) {
        // Slot 0 is due at once. The predicate keeps other notifications on this condition from
        // bringing a picture early.
        changed.wait_until(lock, started + k * interval, [&] { return !producing || gone; });
        if (!producing || gone) break;
        // A slot missed by more than a picture is skipped, as a sensor does
        // not wait: its number is gone.
        const auto late = std::chrono::steady_clock::now() - (started + k * interval);
        if (late > interval) {
            // The loop's own ++k supplies the missing one. When slot 4 is 2.5 intervals late, k
            // grows by 1 here and by 1 in the loop, and slot 6, only half an interval late, is
            // drawn.
            k += late / interval - 1;
            continue;
        }
        // Numbers go on across streams, so a test can tell a picture of this stream from one of an
        // earlier stream.
        const int64_t n = number + k;
        // The driver's time: when it finished the picture, a little late
        // now and then, as a driver's is.
        const int64_t time = base + k * interval.count() + (n * 7 % 5) * 1000;
        if (streaming) {
            // The number is used up all the same, so the application sees the drop as a gap in
            // sequence.
            if (queue.empty()) continue;  // no buffer to fill: the picture is dropped
            const uint32_t index = queue.front();
            queue.pop_front();
            const std::vector<uint8_t> picture = Packed(format, n, jpeg);
            std::memcpy(view + size_t(index) * bufferLength, picture.data(), std::min(picture.size(), bufferLength));
            Buffer& b = buffers[index];
            b.queued = false;
            b.done = true;
            // Only the reported length is halved; the whole picture has been copied into the
            // buffer.
            b.bytesused = uint32_t(cut ? picture.size() / 2 : picture.size());
            b.sequence = uint32_t(n);
            b.microseconds = time;
            finished.push_back(index);
        } else if (reading) {
            // An unread picture is overwritten, so read() gets the newest one and not a backlog.
            latest = Packed(format, n, jpeg);
            latestNumber = n;
            latestTime = time;
            fresh = true;
        }
        Signal();
        changed.notify_all();
    }
    // Moves past the slot that was being waited for: a stream stopped while waiting for slot 10
    // sent at most 0 to 9, and the next starts 11 further on. No number comes twice.
    number += k + 1;
}

void FakeDevice::FreeBuffers() {
    // The length is computed from the number of buffers, so this must come before they are
    // cleared. Only the view held here goes; a mapping the application made through Map stays
    // until it unmaps it.
    if (view) munmap(view, bufferLength * buffers.size());
    if (memory >= 0) close(memory);
    view = nullptr;
    memory = -1;
    buffers.clear();
    queue.clear();
    finished.clear();
    owner = nullptr;
}

// ---- the driver's answers -----------------------------------------------------------------

namespace {

// Makes a handle on a device that is present and not told to refuse. O_NONBLOCK is kept from the
// flags and later decides whether DQBUF and read() wait or answer EAGAIN.
long Open(const std::shared_ptr<FakeDevice>& device, int flags) {
    std::lock_guard<std::mutex> lock(device->mutex);
    if (device->gone) return Fail(ENOENT);
    if (device->openError) return Fail(device->openError);
    // A real descriptor, so poll and select work on it without being replaced, and its number
    // cannot clash with another open file.
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return -1;
    if (size_t(fd) >= kHandleSlots) {
        close(fd);
        return Fail(EMFILE);
    }
    auto* handle = new Handle{device, fd, (flags & O_NONBLOCK) != 0};
    device->handles.insert(handle);
    // Stored last and with release order, so a thread that finds the handle sees it fully built.
    g_handles[size_t(fd)].store(handle, std::memory_order_release);
    return fd;
}

long Close(Handle* handle) {
    // Keeps the device, and the mutex locked below, alive after the handle is deleted, even if
    // this was the last reference.
    std::shared_ptr<FakeDevice> device = handle->device;
    {
        std::unique_lock<std::mutex> lock(device->mutex);
        // Closing the handle that owns the buffers or reads ends the stream. Closing another
        // handle, one that merely queried the camera, leaves it running.
        if (device->owner == handle || device->reader == handle) {
            device->streaming = false;
            device->reading = false;
            device->reader = nullptr;
            device->StopProducing(lock);
            // After StopProducing, since the producer writes into these buffers.
            if (device->owner == handle) device->FreeBuffers();
        }
        device->handles.erase(handle);
        g_handles[size_t(handle->fd)].store(nullptr, std::memory_order_release);
    }
    // This lands in the close defined below. The slot has to be empty by now, or that function
    // would find the handle again and call back into here.
    close(handle->fd);
    delete handle;
    return 0;
}

void Describe(const FakeDevice& device, uint32_t index, v4l2_buffer* buffer) {
    const FakeDevice::Buffer& b = device.buffers[index];
    buffer->index = index;
    buffer->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer->memory = V4L2_MEMORY_MMAP;
    buffer->length = uint32_t(device.bufferLength);
    // The offset the application passes on to mmap, which Map looks up in the memfd: with buffers
    // of 614400 bytes, buffer 2 is at 1228800.
    buffer->m.offset = uint32_t(index * device.bufferLength);
    buffer->bytesused = b.bytesused;
    buffer->sequence = b.sequence;
    buffer->field = V4L2_FIELD_NONE;
    buffer->flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | (b.queued ? V4L2_BUF_FLAG_QUEUED : 0) |
                    (b.done ? V4L2_BUF_FLAG_DONE : 0);
    // Splits microseconds into the two fields: 2500000 becomes 2 seconds and 500000 microseconds.
    buffer->timestamp.tv_sec = b.microseconds / 1000000;
    buffer->timestamp.tv_usec = b.microseconds % 1000000;
}

// Answers the ioctls. The device is locked throughout, except while DQBUF waits and while the
// producer is being joined.
long Control(Handle* handle, unsigned long request, void* argument) {
    FakeDevice& d = *handle->device;
    std::unique_lock<std::mutex> lock(d.mutex);
    if (d.gone) return Fail(ENODEV);
    const FakeCameraSpec& spec = d.spec;
    const bool owns = d.owner == handle;
    switch (request) {
        case VIDIOC_QUERYCAP: {
            auto* caps = static_cast<v4l2_capability*>(argument);
            *caps = {};
            std::strncpy(reinterpret_cast<char*>(caps->driver), "fake_camera", sizeof(caps->driver) - 1);
            std::strncpy(reinterpret_cast<char*>(caps->card), spec.card.c_str(), sizeof(caps->card) - 1);
            std::strncpy(reinterpret_cast<char*>(caps->bus_info), spec.bus.c_str(), sizeof(caps->bus_info) - 1);
            caps->version = 0x060100;
            // A camera either streams or is read, not both: REQBUFS and Read refuse the other kind
            // with EINVAL.
            caps->device_caps = V4L2_CAP_VIDEO_CAPTURE | (spec.streaming ? V4L2_CAP_STREAMING : V4L2_CAP_READWRITE);
            caps->capabilities = caps->device_caps | V4L2_CAP_DEVICE_CAPS;
            return 0;
        }
        case VIDIOC_ENUM_FMT: {
            auto* format = static_cast<v4l2_fmtdesc*>(argument);
            // EINVAL past the last index is how an application learns that the list has ended.
            if (format->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || format->index >= spec.formats.size()) return Fail(EINVAL);
            const uint32_t index = format->index;
            *format = {};
            format->index = index;
            format->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            format->pixelformat = spec.formats[index].fourcc;
            format->flags = format->pixelformat == V4L2_PIX_FMT_MJPEG ? V4L2_FMT_FLAG_COMPRESSED : 0;
            std::snprintf(reinterpret_cast<char*>(format->description), sizeof(format->description), "%.4s",
                          reinterpret_cast<const char*>(&format->pixelformat));
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES: {
            auto* size = static_cast<v4l2_frmsizeenum*>(argument);
            // A format with listed sizes answers one per index; a format with a range answers it
            // once, at index 0.
            for (const FakeFormat& f : spec.formats) {
                if (f.fourcc != size->pixel_format) continue;
                if (!f.sizes.empty()) {
                    if (size->index >= f.sizes.size()) return Fail(EINVAL);
                    size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
                    size->discrete = {f.sizes[size->index].first, f.sizes[size->index].second};
                    return 0;
                }
                if (size->index > 0) return Fail(EINVAL);
                const bool continuous = f.range.step_width == 1 && f.range.step_height == 1;
                size->type = continuous ? V4L2_FRMSIZE_TYPE_CONTINUOUS : V4L2_FRMSIZE_TYPE_STEPWISE;
                size->stepwise = f.range;
                return 0;
            }
            return Fail(EINVAL);
        }
        case VIDIOC_ENUM_FRAMEINTERVALS: {
            auto* interval = static_cast<v4l2_frmivalenum*>(argument);
            v4l2_pix_format asked{};
            asked.pixelformat = interval->pixel_format;
            asked.width = interval->width;
            asked.height = interval->height;
            // Adjust serves as the check: a format and size it leaves unchanged are ones the
            // camera has. Each of them offers two rates, spec.fps at index 0 and the slow one at
            // index 1.
            d.Adjust(&asked);
            if (asked.pixelformat != interval->pixel_format || asked.width != interval->width ||
                asked.height != interval->height || interval->index > 1)
                return Fail(EINVAL);
            interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
            interval->discrete = {1, interval->index == 0 ? spec.fps : kSlowFps};
            return 0;
        }
        case VIDIOC_G_FMT: {
            auto* format = static_cast<v4l2_format*>(argument);
            if (format->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return Fail(EINVAL);
            format->fmt.pix = d.format;
            return 0;
        }
        case VIDIOC_TRY_FMT:
        case VIDIOC_S_FMT: {
            auto* format = static_cast<v4l2_format*>(argument);
            if (format->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return Fail(EINVAL);
            d.Adjust(&format->fmt.pix);
            // TRY_FMT stops here: it reports the adjusted format and leaves the device alone, even
            // while it is busy.
            if (request == VIDIOC_TRY_FMT) return 0;
            if (d.busy || d.streaming || (d.owner && !owns)) return Fail(EBUSY);
            // Halved after Adjust, so the caller's answer and the stored format both carry the
            // short row while sizeimage keeps its full value.
            if (d.shortRows) format->fmt.pix.bytesperline /= 2;
            d.format = format->fmt.pix;
            return 0;
        }
        case VIDIOC_G_PARM:
        case VIDIOC_S_PARM: {
            auto* parm = static_cast<v4l2_streamparm*>(argument);
            if (parm->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return Fail(EINVAL);
            if (request == VIDIOC_S_PARM && parm->parm.capture.timeperframe.numerator > 0) {
                const v4l2_fract& asked = parm->parm.capture.timeperframe;
                // Only two rates exist, and a request below the full one falls to the slow one.
                // With spec.fps at 30, 1/30 gives 30, while 1/25 gives 15 and so does 1001/30000,
                // as 30000 is less than 1001 * 30. A zero numerator leaves the rate as it is.
                d.fps = uint64_t(asked.denominator) >= uint64_t(asked.numerator) * spec.fps ? spec.fps : kSlowFps;
            }
            parm->parm.capture = {};
            parm->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
            parm->parm.capture.timeperframe = {1, d.fps};
            return 0;
        }
        case VIDIOC_REQBUFS: {
            // Within this case the name request means the structure, not the ioctl number.
            auto* request = static_cast<v4l2_requestbuffers*>(argument);
            if (!spec.streaming || request->memory != V4L2_MEMORY_MMAP ||
                request->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
                return Fail(EINVAL);
            if (d.busy || d.streaming || (d.owner && !owns)) return Fail(EBUSY);
            // A new request replaces the old buffers, and a count of 0 just releases them and the
            // ownership with them.
            d.FreeBuffers();
            if (request->count == 0) return 0;
            // The count granted may differ from the one asked for, and the caller must read it
            // back: 1 becomes 2, and 20 becomes 8.
            const uint32_t count = std::clamp(request->count, 2u, 8u);
            const size_t page = size_t(sysconf(_SC_PAGESIZE));
            // Each buffer is mapped at its own offset, and mmap takes only page multiples. With
            // pages of 4096 bytes, 460800 is rounded up to 113 pages, 462848.
            d.bufferLength = (d.format.sizeimage + page - 1) / page * page;
            d.memory = memfd_create("fake-v4l2-buffers", MFD_CLOEXEC);
            if (d.memory < 0 || ftruncate(d.memory, off_t(d.bufferLength * count)) != 0) {
                d.FreeBuffers();
                return Fail(ENOMEM);
            }
            void* view = mmap(nullptr, d.bufferLength * count, PROT_READ | PROT_WRITE, MAP_SHARED, d.memory, 0);
            if (view == MAP_FAILED) {
                d.FreeBuffers();
                return Fail(ENOMEM);
            }
            d.view = static_cast<uint8_t*>(view);
            d.buffers.assign(count, {});
            // From here on S_FMT and REQBUFS from other handles answer EBUSY, and their buffer
            // calls EINVAL.
            d.owner = handle;
            request->count = count;
            return 0;
        }
        case VIDIOC_QUERYBUF:
        case VIDIOC_QBUF: {
            auto* buffer = static_cast<v4l2_buffer*>(argument);
            if (!owns || buffer->index >= d.buffers.size() || buffer->memory != V4L2_MEMORY_MMAP) return Fail(EINVAL);
            if (request == VIDIOC_QBUF) {
                FakeDevice::Buffer& b = d.buffers[buffer->index];
                // A buffer can be queued only while the application has it: not twice, and not
                // when it is filled but not yet taken.
                if (b.queued || b.done) return Fail(EINVAL);
                b.queued = true;
                d.queue.push_back(buffer->index);
            }
            Describe(d, buffer->index, buffer);
            return 0;
        }
        case VIDIOC_DQBUF: {
            auto* buffer = static_cast<v4l2_buffer*>(argument);
            if (!owns || !d.streaming) return Fail(EINVAL);
            if (d.finished.empty() && handle->nonblocking) return Fail(EAGAIN);
            // The wait releases the mutex, so the producer can deliver and Pull or STREAMOFF can
            // end it. The checks below tell the three apart; a pulled camera answers ENODEV even
            // if pictures are left.
            d.changed.wait(lock, [&] { return !d.finished.empty() || d.gone || !d.streaming; });
            if (d.gone) return Fail(ENODEV);
            if (d.finished.empty()) return Fail(EINVAL);
            const uint32_t index = d.finished.front();
            d.finished.pop_front();
            // The node stays readable while more pictures wait, so a caller that takes one per
            // poll does not get stuck.
            if (d.finished.empty()) Drain(handle->fd);
            d.buffers[index].done = false;
            Describe(d, index, buffer);
            d.sent.push_back({int64_t(d.buffers[index].sequence), d.buffers[index].microseconds});
            return 0;
        }
        case VIDIOC_STREAMON:
        case VIDIOC_STREAMOFF: {
            if (!owns) return Fail(EINVAL);
            if (request == VIDIOC_STREAMON) {
                if (d.busy) return Fail(EBUSY);
                // Set before the producer starts, as that decides whether it fills buffers or the
                // latest picture.
                d.streaming = true;
                d.StartProducing(lock);
                return 0;
            }
            // Cleared before StopProducing releases the lock, so a DQBUF that wakes in between
            // sees that the stream has ended.
            d.streaming = false;
            d.StopProducing(lock);
            // All buffers go back to the application, and filled ones not yet taken are lost. They
            // must be queued again before the next STREAMON can deliver.
            for (FakeDevice::Buffer& b : d.buffers) b.queued = b.done = false;
            d.queue.clear();
            d.finished.clear();
            Drain(handle->fd);
            return 0;
        }
        default:
            return Fail(ENOTTY);  // what a driver answers for a call it does not implement
    }
}

long Read(Handle* handle, void* out, size_t bytes) {
    FakeDevice& d = *handle->device;
    std::unique_lock<std::mutex> lock(d.mutex);
    if (d.gone) return Fail(ENODEV);
    if (d.spec.streaming) return Fail(EINVAL);
    if (d.busy) return Fail(EBUSY);
    // The first handle to read keeps the stream until it is closed.
    if (d.reader && d.reader != handle) return Fail(EBUSY);
    if (!d.reading) {
        d.reader = handle;
        d.reading = true;  // the first read starts the stream
        d.StartProducing(lock);
    }
    if (!d.fresh && handle->nonblocking) return Fail(EAGAIN);
    d.changed.wait(lock, [&] { return d.fresh || d.gone; });
    if (d.gone) return Fail(ENODEV);
    // A buffer smaller than the picture gets its beginning. The rest is not kept for the next
    // read, which waits for a new picture.
    const size_t n = std::min(bytes, d.latest.size());
    std::memcpy(out, d.latest.data(), n);
    d.fresh = false;
    Drain(handle->fd);
    d.sent.push_back({d.latestNumber, d.latestTime});
    return long(n);
}

long Map(Handle* handle, void* address, size_t length, int protection, int flags, off_t offset) {
    FakeDevice& d = *handle->device;
    std::lock_guard<std::mutex> lock(d.mutex);
    if (d.gone) return Fail(ENODEV);
    if (d.memory < 0 || offset < 0 || size_t(offset) + length > d.bufferLength * d.buffers.size()) return Fail(EINVAL);
    // Maps the memfd in place of the eventfd the caller named, so the application sees the very
    // pages the producer writes.
    void* mapped = mmap(address, length, protection, flags, d.memory, offset);
    return mapped == MAP_FAILED ? -1 : long(reinterpret_cast<intptr_t>(mapped));
}

// The kernel's answer for a call on a fake node; false for anything else.
bool Answer(long number, const long* a, long* result) {
    switch (number) {
        case SYS_openat:
        case SYS_open: {
            // openat has the directory descriptor in front, so path and flags are one place
            // further on.
            const long* args = number == SYS_openat ? a + 1 : a;
            if (auto device = DeviceAt(reinterpret_cast<const char*>(args[0]))) {
                *result = Open(device, int(args[1]));
                return true;
            }
            return false;
        }
        default: break;
    }
    // mmap has the descriptor as its fifth argument, the other calls handled here as their first.
    // For an unrelated call a[0] may happen to equal a fake descriptor; the switch below then
    // still answers false.
    Handle* handle = HandleOf(number == SYS_mmap ? a[4] : a[0]);
    if (!handle) return false;
    switch (number) {
        case SYS_close: *result = Close(handle); return true;
        case SYS_ioctl: *result = Control(handle, static_cast<unsigned long>(a[1]), reinterpret_cast<void*>(a[2])); return true;
        case SYS_read: *result = Read(handle, reinterpret_cast<void*>(a[1]), size_t(a[2])); return true;
        // Passed on, a write would add to the eventfd's count and make the node look readable.
        case SYS_write: *result = Fail(EINVAL); return true;
        case SYS_mmap:
            *result = Map(handle, reinterpret_cast<void*>(a[0]), size_t(a[1]), int(a[2]), int(a[3]), off_t(a[5]));
            return true;
        default: return false;
    }
}

}  // namespace

// ---- the camera and its folder ---------------------------------------------------------------

FakeCamera::FakeCamera(const std::filesystem::path& folder, int number, FakeCameraSpec spec)
    : device_(std::make_shared<FakeDevice>()) {
    device_->spec = std::move(spec);
    device_->node = (folder / ("video" + std::to_string(number))).string();
    device_->fps = device_->spec.fps;
    device_->format.pixelformat = device_->spec.formats.front().fourcc;
    // Starts from a size of 0x0, so the default is the listed size with the smallest sum of width
    // and height, or the minimum of the range.
    device_->Adjust(&device_->format);
    // An ordinary file, so that a listing of the folder shows the node. It is created before the
    // device is registered, while its path still means a real file.
    std::ofstream(device_->node).put('\0');
    std::lock_guard<std::mutex> lock(g_registryMutex);
    g_registry.push_back(device_);
}

FakeCamera::~FakeCamera() {
    // Ends the producer and any waiting call first. Handles still open keep the device and go on
    // answering ENODEV until they are closed.
    Pull();
    std::lock_guard<std::mutex> lock(g_registryMutex);
    std::erase(g_registry, device_);
}

const std::string& FakeCamera::Node() const { return device_->node; }

// Plays the camera being unplugged. It may be called twice, as when a test pulls the camera and
// the destructor follows: there is no thread left to join and the failed removal is ignored.
void FakeCamera::Pull() {
    std::unique_lock<std::mutex> lock(device_->mutex);
    device_->gone = true;
    device_->Signal();  // pollers wake, and their next call hears of it
    device_->StopProducing(lock);
    device_->changed.notify_all();
    std::error_code ignored;
    std::filesystem::remove(device_->node, ignored);
}

// While set, S_FMT, REQBUFS, STREAMON and read() answer EBUSY. The node still opens and answers
// queries, and a running stream goes on.
void FakeCamera::AnswerBusy(bool busy) {
    std::lock_guard<std::mutex> lock(device_->mutex);
    device_->busy = busy;
}

// Takes the errno that later opens fail with; 0 lets them through again. Handles already open are
// not affected.
void FakeCamera::RefuseOpen(int error) {
    std::lock_guard<std::mutex> lock(device_->mutex);
    device_->openError = error;
}

void FakeCamera::CutPictures(bool cut) {
    std::lock_guard<std::mutex> lock(device_->mutex);
    device_->cut = cut;
}

// Takes effect at the next S_FMT; the format in force and the answers of TRY_FMT do not change.
void FakeCamera::AnswerShortRows(bool shortRows) {
    std::lock_guard<std::mutex> lock(device_->mutex);
    device_->shortRows = shortRows;
}

v4l2_pix_format FakeCamera::Format() const {
    std::lock_guard<std::mutex> lock(device_->mutex);
    return device_->format;
}

// Returns a copy made under the lock, since the list may grow while the caller looks at it.
std::vector<SentPicture> FakeCamera::Sent() const {
    std::lock_guard<std::mutex> lock(device_->mutex);
    return device_->sent;
}

size_t FakeCamera::SentCount() const {
    std::lock_guard<std::mutex> lock(device_->mutex);
    return device_->sent.size();
}

FakeCameraFolder::FakeCameraFolder() {
    // An array and not a constant, because mkdtemp writes the chosen name over the X's.
    char pattern[] = "/tmp/orvane-cameras-XXXXXX";
    path_ = mkdtemp(pattern);
    // Keeps an earlier value so the destructor can put it back; a variable that was unset is unset
    // again, not left empty.
    if (const char* old = std::getenv("ORVANE_V4L2_DIR")) previous_ = old, had_previous_ = true;
    setenv("ORVANE_V4L2_DIR", path_.c_str(), 1);
}

FakeCameraFolder::~FakeCameraFolder() {
    if (had_previous_) setenv("ORVANE_V4L2_DIR", previous_.c_str(), 1);
    else unsetenv("ORVANE_V4L2_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace fake_v4l2

// ---- in front of the C library ---------------------------------------------------------------

extern "C" long syscall(long number, ...) {
    va_list list;
    va_start(list, number);
    long a[6];
    // Six arguments are taken whatever the number, as the kernel's calls have at most six, and all
    // are handed on. Which of them mean anything depends on the call.
    for (long& arg : a) arg = va_arg(list, long);
    va_end(list);
    long result = 0;
    // Fail has set errno by now, so a refused call looks like one refused by the kernel: -1 and
    // errno.
    if (fake_v4l2::Answer(number, a, &result)) return result;
    return fake_v4l2::Real<long (*)(long, ...)>(fake_v4l2::g_realSyscall, "syscall")(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

namespace {

// Shared by open and open64, each with its own slot for the real function. The registry is asked
// first, so a fake node's placeholder file is not itself opened.
int OpenThrough(std::atomic<void*>& slot, const char* name, const char* path, int flags, va_list list) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) mode = va_arg(list, mode_t);
    if (auto device = fake_v4l2::DeviceAt(path)) return int(fake_v4l2::Open(device, flags));
    return fake_v4l2::Real<int (*)(const char*, int, ...)>(slot, name)(path, flags, mode);
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
    va_list list;
    va_start(list, flags);
    const int fd = OpenThrough(fake_v4l2::g_realOpen, "open", path, flags, list);
    va_end(list);
    return fd;
}

// A separate symbol in the C library, so a caller built to use it would pass by the open above.
extern "C" int open64(const char* path, int flags, ...) {
    va_list list;
    va_start(list, flags);
    const int fd = OpenThrough(fake_v4l2::g_realOpen64, "open64", path, flags, list);
    va_end(list);
    return fd;
}

// Needed so that closing a fake descriptor also stops its stream and frees its handle; otherwise
// the table would keep a stale entry for a number the system may give out again.
extern "C" int close(int fd) {
    if (fake_v4l2::Handle* handle = fake_v4l2::HandleOf(fd)) return int(fake_v4l2::Close(handle));
    return fake_v4l2::Real<int (*)(int)>(fake_v4l2::g_realClose, "close")(fd);
}
