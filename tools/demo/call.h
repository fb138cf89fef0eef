// A call through the engine's exports, in the order a host runs one: module
// start, device lists and choice, sender and receiver streams, the host's
// network to the far end until the call's time is up, then every stop in
// turn.
#pragma once

#include "tools/demo/engine_api.h"
#include "tools/demo/call_link.h"
#include "tools/demo/options.h"
#include "winport/user.h"

#include <string>

struct CallReport {
    bool ran = false;  // both streams started and the call ran its length
    std::string failure;
    LinkCounts counts;
    int statisticsResult = -1;
    MediaStatistics statistics{};
    int cameraResult = 0;  // choice of the first camera; no camera listed: not tried
    bool cameraListed = false;
    int toDesktopResult = 0, toCameraResult = 0;  // --source desktop: the two switches
    winport::WindowPixels mainWindow;
    winport::WindowPixels subWindow;
    winport::WindowPixels selfView;
    winport::WindowPixels mainWindowOnDesktop;  // --source desktop: just before the switch back
};

// Runs the call over `link`; the encoded audio and video go to the two paths.
CallReport RunCall(const EngineApi& api, const DemoOptions& options, CallLink& link,
                   const std::string& encodedAudioPath, const std::string& encodedVideoPath);
