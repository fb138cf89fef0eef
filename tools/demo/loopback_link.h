// The host's network in loopback: every encoded unit the sender hands out is
// queued (the audio also written to a file), and a thread hands the queued
// units to the receiver, one audio frame every 20 ms as they were made.
#pragma once

#include "tools/demo/engine_api.h"

#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct LinkCounts {
    int audioSent = 0;
    int audioReceived = 0;  // accepted by Orvane_decodeAudio
    int audioRefused = 0;   // handed over, refused by the decoder
    int audioQueued = 0;
    long audioBytes = 0;
    int audioFrameBytes = 0;  // of the last frame
    int videoSent = 0;
    int videoDelivered = 0;  // handed to Orvane_decodeVideo
};

class LoopbackLink {
public:
    explicit LoopbackLink(const EngineApi& api);
    ~LoopbackLink();
    LoopbackLink(const LoopbackLink&) = delete;
    LoopbackLink& operator=(const LoopbackLink&) = delete;

    // Opens the encoded-audio file; false when it cannot be written.
    bool OpenAudioFile(const std::string& path);

    // The sender's callbacks; they reach the one link that exists.
    static void ORVANE_CALL OnEncodedAudio(const void* data, int length);
    static int ORVANE_CALL OnEncodedVideo(const void* data, int length);

    void Start();
    // Hands over what is still queued, at the same pace, then ends the thread.
    void Finish();

    LinkCounts Counts() const;

private:
    using Unit = std::vector<unsigned char>;
    void QueueAudio(const void* data, int length);
    void QueueVideo(const void* data, int length);
    void Deliver();

    const EngineApi& api_;
    FILE* audio_file_ = nullptr;
    mutable std::mutex mutex_;
    std::deque<Unit> audio_;
    std::deque<Unit> video_;
    LinkCounts counts_;
    bool finishing_ = false;
    std::thread thread_;
};
