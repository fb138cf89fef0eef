/*
 * Carries encoded units from the sender's callbacks to the decoder within one process. The
 * callbacks have no context argument, so they find the link through g_link and copy each unit into
 * a queue under mutex_; the Deliver thread takes units out and calls the engine. Start begins
 * delivery, and Finish asks the thread to drain both queues and waits for it.
 */
#include "tools/demo/loopback_link.h"

#include <atomic>
#include <chrono>

namespace {

std::atomic<LoopbackLink*> g_link{nullptr};
constexpr auto kAudioFrameInterval = std::chrono::milliseconds(20);

}  // namespace

LoopbackLink::LoopbackLink(const EngineApi& api) : api_(api) { g_link = this; }

LoopbackLink::~LoopbackLink() {
    // Comes first because the thread uses the queues, the lock and the engine table until it is
    // joined.
    Finish();
    g_link = nullptr;
    if (audio_file_) std::fclose(audio_file_);
}

bool LoopbackLink::OpenAudioFile(const std::string& path) {
    audio_file_ = std::fopen(path.c_str(), "wb");
    return audio_file_ != nullptr;
}

void ORVANE_CALL LoopbackLink::OnEncodedAudio(const void* data, int length) {
    if (LoopbackLink* link = g_link) link->QueueAudio(data, length);
}

int ORVANE_CALL LoopbackLink::OnEncodedVideo(const void* data, int length) {
    if (LoopbackLink* link = g_link) link->QueueVideo(data, length);
    return 0;
}

void LoopbackLink::QueueAudio(const void* data, int length) {
    if (!data || length <= 0) return;
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::lock_guard<std::mutex> lock(mutex_);
    // The bytes are copied because the unit is decoded later, on another thread.
    audio_.emplace_back(bytes, bytes + length);
    ++counts_.audioSent;
    counts_.audioBytes += length;
    counts_.audioFrameBytes = length;
    if (audio_file_) std::fwrite(bytes, 1, size_t(length), audio_file_);
}

void LoopbackLink::QueueVideo(const void* data, int length) {
    if (!data || length <= 0) return;
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::lock_guard<std::mutex> lock(mutex_);
    video_.emplace_back(bytes, bytes + length);
    ++counts_.videoSent;
}

void LoopbackLink::Start() {
    if (!thread_.joinable()) thread_ = std::thread(&LoopbackLink::Deliver, this);
}

void LoopbackLink::Finish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finishing_ = true;
    }
    // Joined outside the lock: Deliver needs mutex_ to see finishing_ and to drain the queues, so
    // holding it here would deadlock.
    if (thread_.joinable()) thread_.join();
}

LinkCounts LoopbackLink::Counts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    LinkCounts counts = counts_;
    // Taken from the queue at this moment. A frame that Deliver has removed but not yet counted is
    // missing from the sum, so audioSent can be one more than received, refused and queued
    // together.
    counts.audioQueued = int(audio_.size());
    return counts;
}

void LoopbackLink::Deliver() {
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        // Counted from the last deadline and not from now, so decoding time does not add up: the
        // turns fall at 20, 40, 60 ms, and a late one shortens the next wait.
        next += kAudioFrameInterval;
        std::this_thread::sleep_until(next);
        std::deque<Unit> video;
        Unit audio;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Ends only with both queues empty: 50 audio frames still waiting keep Finish blocked
            // for about a second.
            if (finishing_ && audio_.empty() && video_.empty()) return;
            // All waiting video goes out in this turn, but only one audio frame, which sets the
            // pace.
            video.swap(video_);
            if (!audio_.empty()) {
                audio = std::move(audio_.front());
                audio_.pop_front();
            }
        }
        // The engine is called without our lock: it takes its own.
        bool accepted = !audio.empty() && api_.decodeAudio(audio.data(), int(audio.size())) == 0;
        for (const Unit& unit : video) api_.decodeVideo(unit.data(), int(unit.size()));
        std::lock_guard<std::mutex> lock(mutex_);
        // A turn with no audio waiting counts as neither received nor refused.
        if (!audio.empty()) ++(accepted ? counts_.audioReceived : counts_.audioRefused);
        counts_.videoDelivered += int(video.size());
    }
}
