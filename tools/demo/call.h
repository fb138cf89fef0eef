// A call through the engine's exports, in the order a host runs one: module
// start, device lists and choice, sender and receiver streams, the host's
// network to the far end until the call's time is up, then every stop in
// turn.
#pragma once

#include "tools/demo/engine_api.h"
#include "tools/demo/call_link.h"
#include "tools/demo/options.h"
#include "winport/user.h"

#include <functional>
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
    int ringResult = 0;  // Orvane_startRinging before the call is answered
    int ringMs = 0;      // how long it rang; 0: no loudspeaker to ring on
    int stillSeconds = 0;  // the last seconds of the call without a camera; 0: none
    int stillResult = 0;   // SetVideoDeviceSource(NULL) then
    int stillUnits = 0;    // video units sent while the still picture showed
    winport::WindowPixels mainWindow;
    winport::WindowPixels subWindow;
    winport::WindowPixels selfView;
    winport::WindowPixels mainWindowOnDesktop;  // --source desktop: just before the switch back
    winport::WindowPixels mainWindowStill;      // at the end, showing the still picture
};

// Runs the call over `link`; the encoded audio and video go to the two paths.
// `answered` runs once the ringing has stopped, before the streams start.
CallReport RunCall(const EngineApi& api, const DemoOptions& options, CallLink& link,
                   const std::string& encodedAudioPath, const std::string& encodedVideoPath,
                   const std::function<void()>& answered);
