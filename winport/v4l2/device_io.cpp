/*
 * Opens a camera's node through libv4l2, repeats interrupted device calls, and turns error numbers
 * into results and log lines. A descriptor from OpenDevice is non-blocking and known to libv4l2
 * either way, so it is used and closed with the v4l2_ calls.
 */
#include "winport/v4l2/device_io.h"

#include "winport/com.h"
#include "winport/kernel.h"

#include <libv4l2.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace winport::v4l2 {

int OpenDevice(const std::string& node, bool converting) {
    if (converting) return v4l2_open(node.c_str(), O_RDWR | O_NONBLOCK);
    const int fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // v4l2_open takes no flag for this, so the node is opened first and then handed over with
    // conversion off.
    if (fd >= 0 && v4l2_fd_open(fd, V4L2_DISABLE_CONVERSION) < 0) {
        // close may change errno, which the caller reads to learn why the opening failed.
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int Ioctl(int fd, unsigned long request, void* argument) {
    int result;
    do result = v4l2_ioctl(fd, request, argument);
    while (result < 0 && errno == EINTR);
    return result;
}

uint32_t OfferedCaps(const v4l2_capability& caps) {
    // `capabilities` speaks for the whole device, which may have several nodes; `device_caps` for
    // this one alone.
    return caps.capabilities & V4L2_CAP_DEVICE_CAPS ? caps.device_caps : caps.capabilities;
}

// ENOENT belongs here because an unplugged camera's node disappears, so opening it again finds no
// file.
bool LostError(int error) { return error == ENODEV || error == ENXIO || error == EIO || error == ENOENT; }

HRESULT LogDeviceError(const std::string& node, const char* call, int error) {
    std::string what;
    HRESULT result = E_FAIL;
    if (LostError(error)) {
        what = "the camera is gone";
        result = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    } else if (error == EBUSY) {
        what = "the camera is in use by another program";
        result = HRESULT_FROM_WIN32(ERROR_BUSY);
    } else if (error == EACCES || error == EPERM) {
        what = "this user may not use the camera";
        result = E_ACCESSDENIED;
    } else {
        what = "failed";
    }
    OutputDebugStringA(("[v4l2] " + node + " " + call + ": " + what + " (" + std::strerror(error) + ")\n").c_str());
    return result;
}

}  // namespace winport::v4l2
