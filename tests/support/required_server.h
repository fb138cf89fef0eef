// A test that needs a server of its own (Xvfb, PulseAudio) skips where the
// server cannot start, saying why; under CI (CI=true) it fails instead, so
// that a missing install step cannot pass green.
//
//   XvfbServer x("640x480x24");
//   ORVANE_REQUIRE_RUNNING(x);
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

inline bool RunningUnderCi() {
    const char* ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

// `server` has Running() and Failure(); the test returns here when it is not running.
#define ORVANE_REQUIRE_RUNNING(server)                                                        \
    do {                                                                                      \
        if (!(server).Running()) {                                                            \
            if (RunningUnderCi()) GTEST_FAIL() << "server did not start: " << (server).Failure(); \
            GTEST_SKIP() << "server did not start: " << (server).Failure();                   \
        }                                                                                     \
    } while (0)
