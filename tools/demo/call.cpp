/*
 * Drives one demonstration call through the engine's function table and collects the outcome in a
 * CallReport. RunCall starts the engine, picks the first device of each kind, rings, creates the
 * windows and starts the sender before the receiver. RunForCallLength then blocks for the length
 * of the call, printing progress and switching the video source at set seconds. Window pixels and
 * statistics are read while the receiver still runs, since the teardown that follows stops the
 * streams, shuts the engine down and destroys the windows, in that order.
 */
#include "tools/demo/call.h"

#include "tools/demo/summary_table.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int kMaxDevices = 16;
constexpr int kMainWindowWidth = 640, kMainWindowHeight = 360;
constexpr int kSubWindowWidth = 320, kSubWindowHeight = 180;
constexpr int kSelfViewWidth = 320, kSelfViewHeight = 180;
// The call rings this long before it is answered: a ring and then some.
constexpr int kRingMs = 2500;

// Device records with the 256-character buffers the engine writes into.
struct DeviceList {
    // Each record points into the names and ids buffers of this same object. The vectors get their
    // full size up front and are never resized, so the pointers stay valid; a copied DeviceList
    // would still point into the original's buffers.
    explicit DeviceList(int32_t (*list)(DeviceSource*, int*)) : records(kMaxDevices), names(kMaxDevices), ids(kMaxDevices) {
        for (int i = 0; i < kMaxDevices; ++i) records[size_t(i)] = {0, names[size_t(i)].data(), ids[size_t(i)].data()};
        // The count goes in as the capacity and comes back as the number of devices.
        count = kMaxDevices;
        result = list(records.data(), &count);
        // A negative result counts as an empty list, and a reported count above the capacity is
        // cut down: 20 devices would become 16.
        if (result < 0) count = 0;
        count = std::min(count, kMaxDevices);
    }
    std::vector<DeviceSource> records;
    std::vector<std::array<wchar_t, 256>> names;
    std::vector<std::array<wchar_t, 256>> ids;
    int count = 0;
    int32_t result = 0;
};

void PrintDevices(const char* kind, const DeviceList& list) {
    std::printf("%s (result 0x%X, %d):\n", kind, unsigned(list.result), list.count);
    for (int i = 0; i < list.count; ++i)
        std::printf("  [%d] %ls  %ls\n", list.records[size_t(i)].index, list.records[size_t(i)].name,
                    list.records[size_t(i)].id);
}

void PrintProgress(double seconds, const EngineApi& api, const CallLink& link) {
    LinkCounts c = link.Counts();
    // The -1 values stay in the printout if the engine does not fill them in.
    int queued = -1, capacity = -1;
    api.getAudioBuffer(&queued, &capacity);
    std::printf("  %5.1f s  audio frames sent %5d  received %5d  loudspeaker ring %d/%d\n", seconds, c.audioSent,
                c.audioReceived, queued, capacity);
    // Flushed so that progress shows at once even when the output goes to a pipe or a file.
    std::fflush(stdout);
}

// Both streams run: the network carries the call for its length. With the
// desktop as the source, the call starts on it and goes back to the camera
// half-way, once the main window has shown the desktop. For the last quarter
// of a call of 4 s or more no camera is chosen: the far end sees the still
// picture; the windows are read just before.
void RunForCallLength(const EngineApi& api, const DemoOptions& options, CallLink& link, HWND mainWindow,
                      HWND selfView, CallReport* report) {
    // Integer division: a 10 s call gets 2 s of still picture, a 4 s call gets 1, and a 3 s call
    // none.
    report->stillSeconds = options.seconds >= 4 ? std::max(1, options.seconds / 4) : 0;
    int unitsBeforeStill = 0;
    link.Start();
    if (options.desktop) {
        report->toDesktopResult = api.changeVideoSource(0);
        std::printf("ChangeVideoSourceEx(0) -> %d: the desktop is sent\n", report->toDesktopResult);
    }
    auto start = std::chrono::steady_clock::now();
    for (int s = 1; s <= options.seconds; ++s) {
        // Each wake-up is measured from the start, so time spent printing or reading windows does
        // not add up over the call.
        std::this_thread::sleep_until(start + std::chrono::seconds(s));
        PrintProgress(s, api, link);
        // For 10 s this is second 5; the lower bound of 1 lets a one-second call switch back too.
        // The window is read before the switch, while the desktop is still the source.
        if (options.desktop && s == std::max(1, options.seconds / 2)) {
            report->mainWindowOnDesktop = winport::ReadWindowPixels(mainWindow);
            report->toCameraResult = api.changeVideoSource(1);
            std::printf("ChangeVideoSourceEx(1) -> %d: the camera is sent\n", report->toCameraResult);
        }
        // With 10 s and 2 still seconds this happens at second 8. Both windows must be read before
        // the camera is dropped, as the report keeps them as the camera's pictures.
        if (report->stillSeconds > 0 && s == options.seconds - report->stillSeconds) {
            report->mainWindow = winport::ReadWindowPixels(mainWindow);
            report->selfView = winport::ReadWindowPixels(selfView);
            // The baseline for stillUnits, which is the number of video units sent from here to
            // the end of the loop.
            unitsBeforeStill = link.Counts().videoSent;
            report->stillResult = api.setCamera(nullptr);
            std::printf("SetVideoDeviceSource(NULL) -> %d: the still picture is sent\n", report->stillResult);
        }
    }
    if (report->stillSeconds > 0) report->stillUnits = link.Counts().videoSent - unitsBeforeStill;
}

}  // namespace

CallReport RunCall(const EngineApi& api, const DemoOptions& options, CallLink& link,
                   const std::string& encodedAudioPath, const std::string& encodedVideoPath,
                   const std::function<void()>& answered) {
    CallReport report;
    std::printf("StartDevCtl(1) -> %d\n", api.startDevCtl(1));
    int initResult = api.init(1);
    std::printf("Orvane_init(1) -> %d\n", initResult);
    // Nothing but StartDevCtl needs undoing at this point: no window exists yet, and uninit is not
    // called after a failed init.
    if (initResult != 0) {
        report.failure = Format("Orvane_init failed (%d)", initResult);
        api.stopDevCtl();
        return report;
    }

    // The lists live until RunCall returns, so the record pointers handed to the engine below stay
    // valid for the whole call.
    DeviceList cameras(api.videoCaptureDevices), microphones(api.audioCaptureDevices),
        loudspeakers(api.audioRenderDevices);
    PrintDevices("cameras", cameras);
    PrintDevices("microphones", microphones);
    PrintDevices("loudspeakers", loudspeakers);

    // The camera shows in its self-view window from the moment it is chosen.
    HWND selfView = winport::CreateHostWindow(kSelfViewWidth, kSelfViewHeight);
    // A missing camera does not stop the call, unlike a missing microphone or loudspeaker, which
    // is checked before the streams start.
    report.cameraListed = cameras.count > 0;
    if (report.cameraListed) {
        report.cameraResult = api.setCameraWithWindow(selfView, &cameras.records[0]);
        std::printf("SetVideoDeviceSourceWithHWND(%ls) -> %d\n", cameras.records[0].name, report.cameraResult);
    }
    // An empty list gives -1, which the later check treats like a refused device.
    int micResult = microphones.count > 0 ? api.setMicrophone(&microphones.records[0]) : -1;
    int speakerResult = loudspeakers.count > 0 ? api.setLoudspeaker(&loudspeakers.records[0]) : -1;
    std::printf("SetMicrophoneDeviceSource -> %d\nSetSpeakersDeviceSource -> %d\n", micResult, speakerResult);

    // The call comes in: it rings on the loudspeaker until it is answered.
    if (speakerResult == 0) {
        // Ringing needs a chosen loudspeaker. This thread sleeps through the ring, and answered()
        // runs afterwards whether or not it rang.
        report.ringResult = api.startRinging();
        std::printf("Orvane_startRinging -> %d\n", report.ringResult);
        std::this_thread::sleep_for(std::chrono::milliseconds(kRingMs));
        std::printf("Orvane_stopRinging -> %d: the call is answered\n", api.stopRinging());
        report.ringMs = kRingMs;
    }
    answered();

    // The decoders draw into the windows they find when they open; before that
    // the hide step of these calls has no decoder to act on and answers -1.
    HWND mainWindow = winport::CreateHostWindow(kMainWindowWidth, kMainWindowHeight);
    HWND subWindow = winport::CreateHostWindow(kSubWindowWidth, kSubWindowHeight);
    std::printf("SetRenderWindowParent -> %d\nSetRenderWindowParentSub -> %d\n", api.setRenderWindow(mainWindow),
                api.setRenderWindowSub(subWindow));

    AudioCodecParams sendAudio{options.codec, 0, 0, options.bitRate, &CallLink::OnEncodedAudio, nullptr};
    // Zeroed first, so the fields not set below go to the engine as 0.
    VideoEncodeParams sendVideo{};
    sendVideo.fpsNum = 30;
    sendVideo.fpsDen = 1;
    sendVideo.bitRate = 768000;
    sendVideo.level = 31;
    sendVideo.profile = 66;
    sendVideo.onEncodedVideo = &CallLink::OnEncodedVideo;
    // Same codec and bit rate as the sending side, but with no callback for encoded audio.
    AudioCodecParams receiveAudio{options.codec, 0, 0, options.bitRate, nullptr, nullptr};
    int mainVideo = 0, subVideo = 0;  // the engine only tests these for null

    // -1 means not started. The teardown below tests these for 0, so it stops only what did start.
    int senderResult = -1, receiverResult = -1;
    if (micResult != 0 || speakerResult != 0) {
        report.failure = "no microphone or loudspeaker could be chosen";
    } else if (!link.OpenFiles(encodedAudioPath, encodedVideoPath)) {
        report.failure = "cannot write " + encodedAudioPath + " or " + encodedVideoPath;
    } else {
        // Width, height and fps are never set here; the line printed next shows what the structure
        // holds after the call.
        senderResult = api.startSender(&sendAudio, &sendVideo, 768, 1);
        std::printf("Orvane_startSenderStream -> %d (video %dx%d at %d fps)\n", senderResult, sendVideo.width,
                    sendVideo.height, sendVideo.fps);
        // The receiver starts only once the sender runs. If the sender fails, the failure text
        // gives the receiver as -1.
        if (senderResult == 0) {
            receiverResult = api.startReceiverDual(1, &receiveAudio, 1, &mainVideo, 1, &subVideo);
            std::printf("Orvane_startReceiverStreamDual -> %d\n", receiverResult);
        }
        if (senderResult != 0 || receiverResult != 0)
            report.failure = Format("stream start failed (sender %d, receiver %d)", senderResult, receiverResult);
    }

    if (receiverResult == 0) {
        std::printf("ShowRenderWindow -> %d\nShowRenderWindowSub -> %d\n", api.showRenderWindow(),
                    api.showRenderWindowSub());
        std::printf("call running for %d s\n", options.seconds);
        RunForCallLength(api, options, link, mainWindow, selfView, &report);
        report.ran = true;
    }
    // Depends on the sender alone, so a sender whose receiver failed to start is stopped as well.
    // The counts are taken after Finish.
    if (senderResult == 0) std::printf("Orvane_stopSenderStream(1) -> %d\n", api.stopSender(1));
    link.Finish();
    report.counts = link.Counts();
    if (receiverResult == 0) {
        report.statisticsResult = api.getStatistics(&report.statistics);
        // With a still part, the camera pictures were already read during the call, and reading
        // into mainWindow now would replace them with the still one. Shorter calls get both
        // windows read here.
        if (report.stillSeconds > 0) {
            report.mainWindowStill = winport::ReadWindowPixels(mainWindow);
        } else {
            report.mainWindow = winport::ReadWindowPixels(mainWindow);
            report.selfView = winport::ReadWindowPixels(selfView);
        }
        report.subWindow = winport::ReadWindowPixels(subWindow);
        std::printf("Orvane_stopReceiverStreamDual(1, 1, 1) -> %d\n", api.stopReceiverDual(1, 1, 1));
    }
    std::printf("Orvane_uninit() -> %d\n", api.uninit());
    api.stopDevCtl();
    std::printf("StopDevCtl() done\n");
    // The windows outlive the engine's shutdown because it was given their handles to draw into.
    winport::DestroyHostWindow(mainWindow);
    winport::DestroyHostWindow(subWindow);
    winport::DestroyHostWindow(selfView);
    return report;
}
