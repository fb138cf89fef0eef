// What the simulated loudspeakers (the world's render endpoints) put out:
// each records what it actually plays, sample by sample as the playing
// sound buffers' cursors pass, with the buffer's volume in force at that
// moment. The recording is bounded: it keeps the last ten minutes of play
// (or the span a test sets), so a long call does not grow without end.
//
//     auto output = winport::sim::SpeakerOutputOf(L"Speakers (Sim Audio Device)");
//     ... play through DirectSound ...
//     std::vector<int16_t> played = output->RecordedSamples();
//
// Playing is measured on the winport clock: a test that installs a
// winport::ManualClock decides exactly how much has been played.
#pragma once

#include "winport/base.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace winport::sim {

// Nanoseconds on the winport clock (performance counter, else the timer).
int64_t ClockNanoseconds();

// The loudspeaker's own latency: a playing sound buffer's write cursor runs
// this far ahead of its play cursor, so what is written at the write cursor
// leaves the loudspeaker this much later.
inline constexpr int kSpeakerLatencyMs = 10;

struct PcmFormat {
    int channels = 1;
    int samplesPerSec = 16000;
    bool operator==(const PcmFormat&) const = default;
};

// A stretch of the recording in one format: 16-bit samples, interleaved.
struct PlayedAudio {
    PcmFormat format;
    std::vector<int16_t> samples;
};

// What a loudspeaker plays from: a sound buffer brings its playing up to now.
class PlaybackSource {
public:
    virtual ~PlaybackSource() = default;
    virtual void PlayUpToNow() = 0;
    // The device lost the buffer; `failedRestores` restores fail before one succeeds.
    virtual void Lose(int failedRestores) = 0;
};

class SpeakerOutput {
public:
    // The recording, split where the format changed; playing buffers are
    // brought up to the clock first.
    std::vector<PlayedAudio> Recording();
    // Every recorded sample, one stretch after another.
    std::vector<int16_t> RecordedSamples();
    void ClearRecording();
    // How much of the most recent play the recording keeps.
    void SetRecordingLimitMs(int64_t ms);
    // Writes stretch `index` of the recording as a 16-bit PCM WAV file.
    bool SaveRecordingWav(const std::string& path, size_t index = 0);

    // The mono signal (channels averaged) that left the loudspeaker during
    // `count` samples at `rate` starting at clock time startNs; silence where
    // nothing played. Playing buffers are brought up to the clock first.
    void ReadEmitted(int64_t startNs, int rate, int count, float* mono);

    // Every buffer playing on this loudspeaker is lost (as on a device change).
    void LoseBuffers(int failedRestores = 0);

    // Used by the sound buffers.
    void Attach(const std::shared_ptr<PlaybackSource>& source);
    // framesPerSecond: how fast they played by the clock (0: the format's rate).
    void Emit(const PcmFormat& format, const int16_t* samples, size_t frames, int64_t startNs,
              double framesPerSecond = 0);

private:
    struct Span {
        int64_t startNs;
        size_t stretch;
        size_t firstFrame;
        size_t frames;
        double framesPerSecond;
    };
    void PlayAllUpToNow();
    // Forgets play older than the limit once it exceeds it by a quarter, so
    // the cost of dropping is spread. Caller holds data_mutex_.
    void DropOldPlay();
    std::vector<std::shared_ptr<PlaybackSource>> LiveSources();

    std::mutex sources_mutex_;
    std::vector<std::weak_ptr<PlaybackSource>> sources_;
    std::mutex data_mutex_;
    std::vector<PlayedAudio> stretches_;
    std::vector<Span> spans_;  // in time order
    int64_t limit_ns_ = int64_t(10) * 60 * 1000000000;
};

// The output of the loudspeaker with this endpoint name, made on first use.
// It outlives changes of the world, so a recording survives SetWorld.
std::shared_ptr<SpeakerOutput> SpeakerOutputOf(const std::wstring& endpointName);
// Forgets every output and its recording (buffers still playing keep theirs).
void ResetSpeakerOutputs();

}  // namespace winport::sim
