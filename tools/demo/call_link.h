// The host's network to the far end. Every 20 ms a thread encodes the next
// frame of the far end's voice, as the far end's encoder would, and hands it
// to the receiver through Orvane_decodeAudio, as the network would, half a
// frame after each frame the sender sends: like a host that paces its
// network by its own audio device, it keeps the hand-overs away from the
// captures, so that jitter never swaps the two. What the sender hands out is
// written to a file and decoded, as the far end hears it.
// The far end sends no video of its own: the sender's video units are
// written to a file and handed back to the receiver.
#pragma once

#include "tools/demo/engine_api.h"
#include "tools/demo/far_voice.h"
#include "tools/demo/wav_file.h"

#include <atomic>
#include <cstdint>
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
    long audioBytes = 0;
    int audioFrameBytes = 0;  // of the last frame sent
    int videoSent = 0;
    int videoDelivered = 0;  // handed to Orvane_decodeVideo
    int videoDecoded = 0;    // of those, accepted
    long videoBytes = 0;
};

// The far end's audio as it was handed to Orvane_decodeAudio, one 20 ms frame
// after another from firstNs on the winport clock.
struct FarEndAudio {
    int sampleRate = 16000;
    int64_t firstNs = 0;
    std::vector<int64_t> frameNs;  // when each frame was handed over
    std::vector<int64_t> dueNs;    // ... and when the network (its bursts and jitter) meant to
    std::vector<int16_t> samples;
};

class CallLink {
public:
    // codec 1 G.722, 2 G.722.1 Annex C at bitRate; the far end's frames
    // handed over `burst` at a time, each hand-over up to 2 x jitterMs late.
    CallLink(const EngineApi& api, int codec, int bitRate, const std::string& farWav, int burst = 1,
             int jitterMs = 0);
    ~CallLink();
    CallLink(const CallLink&) = delete;
    CallLink& operator=(const CallLink&) = delete;

    // Opens the files of the encoded audio and the encoded video (an H.264
    // elementary stream); false when one cannot be written.
    bool OpenFiles(const std::string& audioPath, const std::string& videoPath);

    // The sender's callbacks; they reach the one link that exists.
    static void ORVANE_CALL OnEncodedAudio(const void* data, int length);
    static int ORVANE_CALL OnEncodedVideo(const void* data, int length);

    // The far end starts talking: the call's turns count from here.
    void Start();
    // When Start was called, on the winport clock; 0 before.
    int64_t StartNs() const { return start_ns_; }
    void Finish();

    LinkCounts Counts() const;
    // What the sender sent, decoded.
    WavAudio Sent() const;
    FarEndAudio FarEnd() const;

private:
    using Unit = std::vector<unsigned char>;
    void Receive(const void* data, int length);
    void QueueVideo(const void* data, int length);
    void Deliver();
    // Encodes one far-end frame into unit; false when the encoder refused it.
    bool EncodeFarFrame(std::vector<int16_t>& pcm, Unit* unit);

    const EngineApi& api_;
    const int burst_;
    const int jitter_ms_;
    const int codec_;
    const int rate_;
    const int frame_samples_;
    FarVoice voice_;
    FILE* audio_file_ = nullptr;
    FILE* video_file_ = nullptr;
    mutable std::mutex mutex_;
    std::deque<Unit> video_;
    LinkCounts counts_;
    std::vector<int16_t> sent_;
    std::vector<int64_t> sent_ns_;  // when each frame was sent
    FarEndAudio far_;
    std::atomic<int64_t> start_ns_{0};
    bool finishing_ = false;
    std::thread thread_;
};
