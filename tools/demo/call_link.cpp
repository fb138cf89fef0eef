/*
 * Plays the host's network during a call: a thread encodes the far end's voice and hands it to the
 * engine every 20 ms, while the engine's callbacks bring back what the sender produced. Sent audio
 * is counted, written and decoded at once; sent video is queued until the thread's next tick hands
 * it to the receiver. The callback side and the thread share the queue, the counters and the
 * recordings under one mutex, which is released around calls into the engine. Start launches the
 * thread, and Finish must have joined it before the codecs are torn down, which the destructor
 * sees to.
 */
#include "tools/demo/call_link.h"

#include "libs/g722/g722.h"
#include "libs/g7221c/g7221c.h"
#include "tools/demo/turns.h"
#include "winport/sim/speaker_output.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>

namespace {

// The engine's callbacks carry no context pointer, so the live link is found here; with none set
// they do nothing.
std::atomic<CallLink*> g_link{nullptr};

// Waits for a time on the winport clock, on which the devices run.
void SleepUntilClock(int64_t ns) {
    // A time already past gives no wait, so a thread that has fallen behind runs its next ticks at
    // once until it has caught up.
    int64_t wait = ns - winport::sim::ClockNanoseconds();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
}
constexpr int64_t kAudioFrameNs = 20000000;
constexpr int kG7221cMaxFrameBytes = 120;

}  // namespace

// Codec 1 runs at 16 kHz and any other at 32 kHz, so a 20 ms frame holds 320 or 640 samples. A
// burst below 1 becomes 1 and a negative jitter 0.
CallLink::CallLink(const EngineApi& api, int codec, int bitRate, const std::string& farWav, int burst, int jitterMs)
    : api_(api),
      burst_(std::max(1, burst)),
      jitter_ms_(std::max(0, jitterMs)),
      codec_(codec),
      rate_(codec == 1 ? 16000 : 32000),
      frame_samples_(rate_ / 50),
      voice_(farWav, rate_) {
    far_.sampleRate = rate_;
    // The far end's encoder and this end's decoder of what is sent: the
    // demo's own copies of the codec libraries, apart from the engine's.
    if (codec_ == 1) {
        InitG722Encoder();
        InitG722Decoder();
    } else {
        InitG7221cEncoder(bitRate);
        InitG7221cDecoder(bitRate);
    }
    // Published last, once the decoder that Receive needs has been set up.
    g_link = this;
}

CallLink::~CallLink() {
    // The thread uses the encoder and the engine, so it has to end before either codec is
    // released.
    Finish();
    g_link = nullptr;
    if (codec_ == 1) {
        UinitG722Encoder();
        UinitG722Decoder();
    } else {
        UninitG7221cEncoder();
        UninitG7221cDecoder();
    }
    if (audio_file_) std::fclose(audio_file_);
    if (video_file_) std::fclose(video_file_);
}

// When only one file opens the result is false, but that file stays open, is still written to and
// is closed by the destructor.
bool CallLink::OpenFiles(const std::string& audioPath, const std::string& videoPath) {
    audio_file_ = std::fopen(audioPath.c_str(), "wb");
    video_file_ = std::fopen(videoPath.c_str(), "wb");
    return audio_file_ && video_file_;
}

void ORVANE_CALL CallLink::OnEncodedAudio(const void* data, int length) {
    if (CallLink* link = g_link) link->Receive(data, length);
}

int ORVANE_CALL CallLink::OnEncodedVideo(const void* data, int length) {
    if (CallLink* link = g_link) link->QueueVideo(data, length);
    return 0;
}

void CallLink::Receive(const void* data, int length) {
    if (!data || length <= 0) return;
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::vector<int16_t> pcm;
    if (codec_ == 1) {
        pcm.resize(size_t(length) * 2);
        std::vector<char> copy(bytes, bytes + length);
        // Each G.722 byte decodes to two samples, hence the buffer of twice the length; a negative
        // result leaves no samples.
        int samples = G722Decode(copy.data(), pcm.data(), 1, length);
        pcm.resize(size_t(std::max(samples, 0)));
    } else if (length <= kG7221cMaxFrameBytes && length % 2 == 0) {
        short words[kG7221cMaxFrameBytes / 2];
        // The bytes hold 16-bit words, high byte first: 0x12, 0x34 becomes 0x1234. A unit that is
        // too long or of odd length skips decoding, yet is still counted and written below.
        for (int i = 0; i < length / 2; ++i) words[i] = short(bytes[2 * i] * 256 + bytes[2 * i + 1]);
        pcm.resize(size_t(frame_samples_));
        int count = length / 2;
        if (G7221cDecode(words, pcm.data(), &count) != 0) count = 0;
        pcm.resize(size_t(count));
    }
    // Read before the lock is taken, so that waiting for the mutex does not shift the time Deliver
    // aligns itself to.
    const int64_t sentNs = winport::sim::ClockNanoseconds();
    std::lock_guard<std::mutex> lock(mutex_);
    sent_ns_.push_back(sentNs);
    ++counts_.audioSent;
    counts_.audioBytes += length;
    counts_.audioFrameBytes = length;
    sent_.insert(sent_.end(), pcm.begin(), pcm.end());
    if (audio_file_) std::fwrite(bytes, 1, size_t(length), audio_file_);
}

void CallLink::QueueVideo(const void* data, int length) {
    if (!data || length <= 0) return;
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::lock_guard<std::mutex> lock(mutex_);
    video_.emplace_back(bytes, bytes + length);
    ++counts_.videoSent;
    counts_.videoBytes += length;
    if (video_file_) std::fwrite(bytes, 1, size_t(length), video_file_);
}

void CallLink::Start() {
    // A second call while the thread exists changes nothing, and the start time stays that of the
    // first.
    if (thread_.joinable()) return;
    start_ns_ = winport::sim::ClockNanoseconds();
    thread_ = std::thread(&CallLink::Deliver, this);
}

void CallLink::Finish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finishing_ = true;
    }
    // Joined with the mutex released, since Deliver takes it to see the flag. The flag is read
    // once a tick, so this can last a frame plus any jitter wait; an incomplete burst is dropped.
    if (thread_.joinable()) thread_.join();
}

LinkCounts CallLink::Counts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
}

WavAudio CallLink::Sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    WavAudio audio;
    audio.sampleRate = rate_;
    audio.samples = sent_;
    return audio;
}

FarEndAudio CallLink::FarEnd() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return far_;
}

bool CallLink::EncodeFarFrame(std::vector<int16_t>& pcm, Unit* unit) {
    if (codec_ == 1) {
        unit->resize(size_t(frame_samples_) / 2);
        // Two samples go into one byte: 320 samples must give 160 bytes, anything else counts as
        // refused.
        return G722Encode(pcm.data(), reinterpret_cast<char*>(unit->data()), frame_samples_) == frame_samples_ / 2;
    }
    unit->resize(kG7221cMaxFrameBytes);
    // In and out: samples on the way in, 16-bit words on the way out, hence the doubling to bytes
    // below.
    int count = frame_samples_;
    if (G7221cEncode(pcm.data(), unit->data(), &count) != 0 || count == 0) return false;
    unit->resize(size_t(count) * 2);
    return true;
}

void CallLink::Deliver() {
    int64_t next = winport::sim::ClockNanoseconds() + kAudioFrameNs;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!sent_ns_.empty()) {
            const int64_t halfFrameAfterSent = sent_ns_.back() + kAudioFrameNs / 2;
            // Rounds up to the next point half a frame off the sender's rhythm. Last frame sent at
            // 100 ms, now 117 ms: next is 137, the half-frame point 110, and 27 ms round up to two
            // frames, giving 150 ms.
            next = halfFrameAfterSent + (next - halfFrameAfterSent + kAudioFrameNs - 1) / kAudioFrameNs * kAudioFrameNs;
        }
    }
    std::vector<int16_t> pcm(static_cast<size_t>(frame_samples_));
    struct Pending {
        Unit unit;
        std::vector<int16_t> played;
        bool encoded = false;
    };
    std::vector<Pending> pending;
    // Each hand-over a little early or late, never before the one before:
    // the wait is one jitter long on average.
    std::mt19937 random(5);
    // A jitter of 10 draws whole milliseconds from 0 to 20. The fixed seed gives the same sequence
    // on each run.
    std::uniform_int_distribution<int> jitter(0, 2 * jitter_ms_);
    int64_t lastHanded = 0, lastDue = 0;
    for (int64_t frame = 0;; ++frame, next += kAudioFrameNs) {
        SleepUntilClock(next);
        std::deque<Unit> video;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (finishing_) return;
            // Takes the whole queue at once, so that decoding runs without the lock and the
            // sender's callback is not held up.
            video.swap(video_);
        }
        voice_.Render(pcm.data(), frame_samples_);
        for (int n = 0; n < frame_samples_; ++n) {
            // Talk time is counted in frames, not read from the clock: frame 50 begins at exactly
            // 1 s however late the thread runs.
            double seconds = double(frame * frame_samples_ + n) / rate_;
            pcm[size_t(n)] = int16_t(std::lround(pcm[size_t(n)] * TalkGain(Talker::FarEnd, seconds)));
        }
        Pending far;
        far.played = pcm;  // the encoder may work in place
        far.encoded = EncodeFarFrame(pcm, &far.unit);
        pending.push_back(std::move(far));
        int decoded = 0;
        for (const Unit& unit : video) decoded += api_.decodeVideo(unit.data(), int(unit.size())) == 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            counts_.videoDelivered += int(video.size());
            counts_.videoDecoded += decoded;
        }
        // Until a burst is complete the network has nothing: the host asks
        // the loudspeaker to check its buffer, as on every tick without audio.
        if (int(pending.size()) < burst_) {
            api_.decodeAudio(nullptr, 0);
            continue;
        }
        // When the network means to hand the burst over: never before the one before.
        int64_t dueNs = next;
        if (jitter_ms_ > 0) {
            // With a jitter of 30, a tick at 100 ms that draws 55 is due at 155; the tick at 120
            // drawing 5 would be due at 125 and is moved to 155, which keeps the order.
            dueNs = std::max(lastDue, next + int64_t(jitter(random)) * 1000000);
            SleepUntilClock(std::max(lastHanded, dueNs));
        }
        lastDue = dueNs;
        for (Pending& unit : pending) {
            const int64_t handedNs = winport::sim::ClockNanoseconds();
            // The engine is called without our lock: it takes its own.
            bool accepted = unit.encoded && api_.decodeAudio(unit.unit.data(), int(unit.unit.size())) == 0;
            lastHanded = handedNs;
            std::lock_guard<std::mutex> lock(mutex_);
            ++(accepted ? counts_.audioReceived : counts_.audioRefused);
            if (far_.frameNs.empty()) far_.firstNs = handedNs;
            // Refused frames are recorded too, so entry k of the times belongs to the k-th frame
            // of samples.
            far_.frameNs.push_back(handedNs);
            far_.dueNs.push_back(dueNs);
            far_.samples.insert(far_.samples.end(), unit.played.begin(), unit.played.end());
        }
        pending.clear();
    }
}

