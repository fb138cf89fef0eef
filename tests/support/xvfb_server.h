// A private X server for a test: Xvfb on a display number it picks itself
// (-displayfd), run in a scratch folder that holds its log, stopped and
// cleaned up when the object goes. UseAsDisplay() points DISPLAY at it until
// then. DrawOnRoot() puts a picture on its root window through xcb.
//
//   XvfbServer x("1280x1024x24");
//   ORVANE_REQUIRE_RUNNING(x);  // skips, or fails under CI, without a server
//   x.UseAsDisplay();
#pragma once

#include "tests/support/required_server.h"

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

class XvfbServer {
public:
    // `screen` is Xvfb's WIDTHxHEIGHTxDEPTH of screen 0; `extra` more
    // arguments (such as "-extension", "MIT-SHM" for a server without it).
    explicit XvfbServer(const std::string& screen, const std::vector<std::string>& extra = {}) {
        Start(screen, extra);
    }
    ~XvfbServer() { Stop(); }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool Running() const { return pid_ > 0; }
    // Why the server is not running.
    const std::string& Failure() const { return failure_; }
    // The display name, ":N".
    const std::string& Display() const { return display_; }

    void UseAsDisplay() {
        if (!pointed_) {
            if (const char* old = std::getenv("DISPLAY")) previous_display_ = old;
            pointed_ = true;
        }
        setenv("DISPLAY", display_.c_str(), 1);
    }

    // Ends the server now (the destructor does it otherwise).
    void Stop() {
        if (pointed_) {
            if (previous_display_) setenv("DISPLAY", previous_display_->c_str(), 1);
            else unsetenv("DISPLAY");
            previous_display_.reset();
            pointed_ = false;
        }
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            if (!Reap(5000)) {
                kill(pid_, SIGKILL);
                Reap(5000);
            }
            pid_ = -1;
        }
        if (!scratch_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(scratch_, ignored);
            scratch_.clear();
        }
    }

private:
    static std::string FindXvfb() {
        const char* path = std::getenv("PATH");
        std::stringstream dirs(path ? path : "/usr/bin:/bin");
        for (std::string dir; std::getline(dirs, dir, ':');) {
            std::string candidate = dir + "/Xvfb";
            if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        return {};
    }

    std::string LogTail() const {
        std::ifstream log(scratch_ / "xvfb.log");
        std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        return text.size() > 400 ? text.substr(text.size() - 400) : text;
    }

    // Waits up to `ms` for the server to end; true once it has.
    bool Reap(int ms) {
        for (int waited = 0; waited <= ms; waited += 10) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) return true;
            usleep(10000);
        }
        return false;
    }

    void Start(const std::string& screen, const std::vector<std::string>& extra) {
        const std::string xvfb = FindXvfb();
        if (xvfb.empty()) {
            failure_ = "Xvfb is not installed (scripts/setup.sh installs it)";
            return;
        }
        char pattern[] = "/tmp/orvane-xvfb-XXXXXX";
        if (!mkdtemp(pattern)) {
            failure_ = "no scratch folder";
            return;
        }
        scratch_ = pattern;
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            failure_ = "no pipe";
            return;
        }
        // Everything the child needs is made before fork: after it, only exec.
        const std::string fd = std::to_string(fds[1]);
        const std::string log = (scratch_ / "xvfb.log").string();
        const std::string dir = scratch_.string();
        std::vector<const char*> argv = {xvfb.c_str(), "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                                         "-nolisten", "tcp", "-noreset"};
        for (const std::string& arg : extra) argv.push_back(arg.c_str());
        argv.push_back(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives a test that dies
            fcntl(fds[1], F_SETFD, 0);        // the server writes its display number here
            int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out >= 0) dup2(out, 1), dup2(out, 2);
            if (chdir(dir.c_str()) != 0) _exit(126);
            execv(argv[0], const_cast<char* const*>(argv.data()));
            _exit(127);
        }
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            failure_ = "fork failed";
            return;
        }
        pid_ = pid;
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (poll(&p, 1, 10000) > 0) {
            char c = 0;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number.push_back(c);
        }
        close(fds[0]);
        if (number.empty()) {
            failure_ = "Xvfb did not start: " + LogTail();
            Stop();
            return;
        }
        display_ = ":" + number;
    }

    pid_t pid_ = -1;
    std::filesystem::path scratch_;
    std::string display_;
    std::string failure_;
    bool pointed_ = false;  // DISPLAY names this server
    std::optional<std::string> previous_display_;
};

// Puts a picture of width x height pixels, rgb(x, y) = 0x00RRGGBB with y from
// the top, at the top left of the root window of the first screen of
// `display` (depth 24 or 32); false when the display cannot be drawn on.
inline bool DrawOnRoot(const std::string& display, int width, int height,
                       const std::function<uint32_t(int x, int y)>& rgb) {
    int number = 0;
    xcb_connection_t* connection = xcb_connect(display.c_str(), &number);
    bool drawn = false;
    if (!xcb_connection_has_error(connection)) {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        xcb_gcontext_t gc = xcb_generate_id(connection);
        xcb_create_gc(connection, gc, screen->root, 0, nullptr);
        drawn = screen->root_depth == 24 || screen->root_depth == 32;
        const int strip = 32;  // rows a request: well under the request size limit
        std::vector<uint32_t> pixels;
        for (int top = 0; drawn && top < height; top += strip) {
            const int rows = std::min(strip, height - top);
            pixels.resize(size_t(width) * rows);
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < width; ++x) pixels[size_t(y) * width + x] = rgb(x, top + y);
            xcb_generic_error_t* error = xcb_request_check(
                connection, xcb_put_image_checked(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, gc,
                                                  uint16_t(width), uint16_t(rows), 0, int16_t(top), 0,
                                                  screen->root_depth, uint32_t(pixels.size() * 4),
                                                  reinterpret_cast<const uint8_t*>(pixels.data())));
            if (error) drawn = false, std::free(error);
        }
        xcb_free_gc(connection, gc);
    }
    xcb_disconnect(connection);
    return drawn;
}
