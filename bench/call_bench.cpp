// A whole call against the same work done by hand, as two processes that take
// turns on the same four cores: 1280x720 (and 768x432) video from the
// simulated camera at 30 frames a second, encoded and sent; G.722 audio from
// the simulated microphone with the echo canceller and noise suppression;
// the far end's G.722 audio received and played; the sent video handed back
// and drawn into the main window.
//   engine:  the engine through its exports, as a host calls them;
//   by hand: the camera's frames (the same test pattern, YUY2) to I420 with
//            libyuv (scaled by libyuv for 768x432), the encoder core (x264
//            with the engine's parameters), SpeexDSP's canceller and
//            preprocessor, spandsp's G.722, libavcodec's decoder and one
//            libyuv pass into the window's pixels.
// Both host the far end the same way (its voice encoded with spandsp every
// 20 ms). Each run measures every thread's CPU over the call, after a second
// of warm-up; the report gives each side's share of a core, their ratio (over
// all rounds, and the median and range of the rounds' own ratios) and the
// per-thread split.
//
//   call_bench [--seconds N] [--rounds N]   (rounds: an even count, 4 unless given)
#include "bench/thread_cpu.h"
#include "codec/codec_container.h"
#include "components/component_classes.h"
#include "components/h264/h264_encoder_core.h"
#include "engine/module.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "tests/components/h264_test_stream.h"
#include "winport/com.h"
#include "winport/sim/test_pattern.h"
#include "winport/user.h"

#include <libyuv.h>
#include <spandsp.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Unit = std::vector<uint8_t>;

constexpr int kSampleRate = 16000, kFrameSamples = 320;  // 20 ms of G.722
constexpr int kCameraWidth = 1280, kCameraHeight = 720;
constexpr int kBitRate = 2000000;

struct CallSize {
    int width, height;
};

void NameThread(const char* name) { pthread_setname_np(pthread_self(), name); }

std::string ThreadName(pid_t tid) {
    std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Runs `tick` every `period` on a thread of its own until stopped.
class Ticker {
public:
    template <class Tick>
    Ticker(const char* name, std::chrono::microseconds period, Tick tick)
        : thread_([this, name, period, tick]() mutable {
              NameThread(name);
              auto due = Clock::now();
              while (!stop_) {
                  tick();
                  due += period;
                  std::this_thread::sleep_until(due);
              }
          }) {}
    ~Ticker() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The far end's voice, a frame at a time, and its G.722 encoding with spandsp.
class FarEnd {
public:
    FarEnd() : encoder_(g722_encode_init(nullptr, 64000, 0)) {}
    ~FarEnd() { g722_encode_free(encoder_); }
    Unit NextFrame() {
        std::array<int16_t, kFrameSamples> pcm;
        for (int16_t& s : pcm) {
            s = int16_t(6000 * std::sin(phase_) * (0.6 + 0.4 * std::sin(phase_ * 0.003)));
            phase_ += 2 * M_PI * 310 / kSampleRate;
        }
        Unit unit(kFrameSamples / 2);
        g722_encode(encoder_, unit.data(), pcm.data(), kFrameSamples);
        return unit;
    }

private:
    g722_encode_state_t* encoder_;
    double phase_ = 0;
};

// Units the sender sent, on their way back to the receiver.
class VideoLink {
public:
    void Push(const void* data, int length) {
        sent_ += length;
        std::lock_guard<std::mutex> lock(mutex_);
        units_.emplace_back(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    }
    std::deque<Unit> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(units_, {});
    }
    int64_t SentBytes() const { return sent_; }

private:
    std::atomic<int64_t> sent_{0};
    std::mutex mutex_;
    std::deque<Unit> units_;
};

VideoLink g_video;
int ORVANE_CALL OnEncodedVideo(const void* data, int length) {
    g_video.Push(data, length);
    return 0;
}
void ORVANE_CALL OnEncodedAudio(const void*, int) {}

// Every thread's CPU over the call (after the warm-up), and its length.
struct Measured {
    ThreadCpuNs cpu;
    std::map<pid_t, std::string> names;  // read while the threads still run
    double seconds = 0;
    int64_t videoBytes = 0;  // the sent video's
};

template <class Call>
Measured MeasureCall(int seconds, Call&& running) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const ThreadCpuNs before = ReadThreadCpu();
    const int64_t sentBefore = g_video.SentBytes();
    const auto t0 = Clock::now();
    running(seconds);
    Measured m;
    m.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    m.videoBytes = g_video.SentBytes() - sentBefore;
    AddCpuBetween(before, ReadThreadCpu(), &m.cpu);
    for (const auto& [tid, ns] : m.cpu) m.names[tid] = ThreadName(tid);
    return m;
}

DeviceSource FirstDevice(int32_t (*list)(DeviceSource*, int*), std::array<wchar_t, 256>* name,
                         std::array<wchar_t, 256>* id) {
    DeviceSource records[8];
    std::array<wchar_t, 256> names[8], ids[8];
    for (int i = 0; i < 8; ++i) records[i] = {0, names[i].data(), ids[i].data()};
    int count = 8;
    list(records, &count);
    *name = names[0];
    *id = ids[0];
    return {records[0].index, name->data(), id->data()};
}

Measured EngineCall(CallSize size, int seconds) {
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
    RegisterComponentClasses();
    hostdb::SetSetting("//GUI/Zelvo720p", size.width == 1280 ? "1" : "0");
    hostdb::SetSetting("//GUI/EchoCanceller", "1");
    hostdb::SetSetting("//Speex/NoiseSuppress", "1");
    hostdb::SetSetting("//Speex/AutoGainControl", "0");
    hostdb::SetSetting("//Speex/VAD/VADControl", "0");
    hostdb::LogCapture quiet;
    StartDevCtl(1);
    Orvane_init(1);
    std::array<wchar_t, 256> names[3], ids[3];
    DeviceSource camera = FirstDevice(Orvane_getVideoCaptureDeviceList, &names[0], &ids[0]);
    DeviceSource microphone = FirstDevice(Orvane_getAudioCaptureDeviceList, &names[1], &ids[1]);
    DeviceSource loudspeaker = FirstDevice(Orvane_getAudioRenderDeviceList, &names[2], &ids[2]);
    SetVideoDeviceSource(&camera);
    SetMicrophoneDeviceSource(&microphone);
    SetSpeakersDeviceSource(&loudspeaker);
    HWND window = winport::CreateHostWindow(size.width, size.height);
    SetRenderWindowParent(window);
    AudioCodecParams sendAudio{1, 0, 0, 0, &OnEncodedAudio, nullptr}, receiveAudio{1, 0, 0, 0, nullptr, nullptr};
    VideoEncodeParams sendVideo{};
    sendVideo.fpsNum = 30;
    sendVideo.fpsDen = 1;
    sendVideo.bitRate = kBitRate;
    sendVideo.level = 31;
    sendVideo.profile = 66;
    sendVideo.onEncodedVideo = &OnEncodedVideo;
    int mainVideo = 0;
    Measured m;
    if (Orvane_startSenderStream(&sendAudio, &sendVideo, kBitRate / 1000, 1) == 0 &&
        Orvane_startReceiverStream(1, &receiveAudio, 1, &mainVideo) == 0 && sendVideo.width == size.width) {
        ShowRenderWindow();
        FarEnd far;
        Ticker network("host network", std::chrono::microseconds(20000), [&] {
            const Unit audio = far.NextFrame();
            Orvane_decodeAudio(audio.data(), int(audio.size()));
            for (const Unit& unit : g_video.Take()) Orvane_decodeVideo(unit.data(), int(unit.size()));
        });
        m = MeasureCall(seconds, [](int s) { std::this_thread::sleep_for(std::chrono::seconds(s)); });
    }
    Orvane_stopSenderStream(1);
    Orvane_stopReceiverStream(1, 1);
    Orvane_uninit();
    StopDevCtl();
    winport::DestroyHostWindow(window);
    return m;
}

// The receiver's video by hand: libavcodec as the decoder component opens it,
// each picture drawn into the window's pixels in one libyuv pass.
class VideoReceiver {
public:
    explicit VideoReceiver(CallSize size) : window_(size_t(size.width) * size.height), width_(size.width) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        context_ = avcodec_alloc_context3(codec);
        context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        context_->thread_count = 1;
        avcodec_open2(context_, codec, nullptr);
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
    }
    ~VideoReceiver() {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&context_);
    }
    void Decode(const Unit& unit) {
        av_new_packet(packet_, int(unit.size()));
        std::memcpy(packet_->data, unit.data(), unit.size());
        avcodec_send_packet(context_, packet_);
        av_packet_unref(packet_);
        while (avcodec_receive_frame(context_, frame_) == 0) {
            libyuv::I420ToARGB(frame_->data[0], frame_->linesize[0], frame_->data[1], frame_->linesize[1],
                               frame_->data[2], frame_->linesize[2], reinterpret_cast<uint8_t*>(window_.data()),
                               width_ * 4, std::min(frame_->width, width_), frame_->height);
            av_frame_unref(frame_);
        }
    }

private:
    std::vector<uint32_t> window_;
    int width_;
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
};

Measured ByHandCall(CallSize size, int seconds) {
    // Sender video: camera frames to I420 at the call's size, then x264.
    h264test::StreamSetup setup;
    setup.width = size.width;
    setup.height = size.height;
    setup.profile = 66;
    setup.kbps = 1931;  // the engine's elementary-stream rate: 2000 kbit/s over 1400-byte packets
    setup.threads = int(std::thread::hardware_concurrency());
    H264EncoderCore encoder([](const uint8_t* data, size_t length, bool) { g_video.Push(data, int(length)); });
    if (h264test::Configure(encoder, setup) != S_OK) return {};
    std::vector<BYTE> yuy2(size_t(kCameraWidth) * kCameraHeight * 2);
    std::vector<uint8_t> full(size_t(kCameraWidth) * kCameraHeight * 3 / 2), sent(size_t(size.width) * size.height * 3 / 2);
    int64_t frame = 0;
    auto planes = [](std::vector<uint8_t>& picture, int w, int h) {
        uint8_t* y = picture.data();
        return std::array<uint8_t*, 3>{y, y + w * h, y + w * h + w * h / 4};
    };

    // Sender and receiver audio: the canceller and preprocessor as the engine
    // sets them up, G.722 both ways.
    SpeexEchoState* echo = speex_echo_state_init(kFrameSamples, kSampleRate / 1000 * 400);
    int rate = kSampleRate, on = 1, off = 0;
    speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    SpeexPreprocessState* preprocess = speex_preprocess_state_init(kFrameSamples, kSampleRate);
    speex_preprocess_ctl(preprocess, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
    speex_preprocess_ctl(preprocess, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(preprocess, SPEEX_PREPROCESS_SET_AGC, &off);
    g722_encode_state_t* sendCodec = g722_encode_init(nullptr, 64000, 0);
    g722_decode_state_t* receiveCodec = g722_decode_init(nullptr, 64000, 0);
    std::mutex played;
    std::array<int16_t, kFrameSamples> loudspeaker{};
    double phase = 0;

    VideoReceiver receiver(size);
    FarEnd far;
    Measured m;
    {
        Ticker camera("camera", std::chrono::microseconds(33333), [&] {
            winport::sim::DrawTestPattern(MEDIASUBTYPE_YUY2, kCameraWidth, kCameraHeight, frame++, yuy2.data(),
                                          yuy2.size());
            auto p = planes(full, kCameraWidth, kCameraHeight);
            libyuv::YUY2ToI420(yuy2.data(), kCameraWidth * 2, p[0], kCameraWidth, p[1], kCameraWidth / 2, p[2],
                               kCameraWidth / 2, kCameraWidth, kCameraHeight);
            std::vector<uint8_t>* picture = &full;
            if (size.width != kCameraWidth) {
                auto q = planes(sent, size.width, size.height);
                libyuv::I420Scale(p[0], kCameraWidth, p[1], kCameraWidth / 2, p[2], kCameraWidth / 2, kCameraWidth,
                                  kCameraHeight, q[0], size.width, q[1], size.width / 2, q[2], size.width / 2,
                                  size.width, size.height, libyuv::kFilterBilinear);
                picture = &sent;
            }
            encoder.Encode(picture->data(), picture->size());
        });
        Ticker microphone("microphone", std::chrono::microseconds(20000), [&] {
            std::array<int16_t, kFrameSamples> near, reference, clean;
            for (int16_t& s : near) {
                s = int16_t(3000 * std::sin(phase) + 200 * std::sin(phase * 7.3));
                phase += 2 * M_PI * 190 / kSampleRate;
            }
            {
                std::lock_guard<std::mutex> lock(played);
                reference = loudspeaker;
            }
            speex_echo_cancellation(echo, near.data(), reference.data(), clean.data());
            speex_preprocess_run(preprocess, clean.data());
            uint8_t unit[kFrameSamples / 2];
            g722_encode(sendCodec, unit, clean.data(), kFrameSamples);
        });
        Ticker network("host network", std::chrono::microseconds(20000), [&] {
            Unit audio = far.NextFrame();
            std::array<int16_t, kFrameSamples> pcm;
            g722_decode(receiveCodec, pcm.data(), audio.data(), int(audio.size()));
            {
                std::lock_guard<std::mutex> lock(played);
                loudspeaker = pcm;
            }
            for (const Unit& unit : g_video.Take()) receiver.Decode(unit);
        });
        m = MeasureCall(seconds, [](int s) { std::this_thread::sleep_for(std::chrono::seconds(s)); });
    }
    g722_decode_free(receiveCodec);
    g722_encode_free(sendCodec);
    speex_preprocess_state_destroy(preprocess);
    speex_echo_state_destroy(echo);
    return m;
}

// A child's report: its call's length and sent video, then one line per thread.
void Report(const Measured& m) {
    std::printf("seconds %.6f\n", m.seconds);
    std::printf("video %lld\n", (long long)m.videoBytes);
    for (const auto& [tid, ns] : m.cpu) std::printf("thread %lld %s\n", (long long)ns, m.names.at(tid).c_str());
}

struct SideTotals {
    double seconds = 0;
    std::map<std::string, std::vector<int64_t>> threads;  // by name, each thread's CPU per run, largest first
    int64_t all = 0;
    int64_t videoBytes = 0;
};

// Runs this program again as one side, pinned to `cores`, and adds up its report.
bool RunSide(const char* self, const std::string& side, CallSize size, int seconds, const cpu_set_t& cores,
             SideTotals* totals) {
    int out[2];
    if (pipe(out) != 0) return false;
    const pid_t child = fork();
    if (child == 0) {
        sched_setaffinity(0, sizeof(cores), &cores);
        dup2(out[1], 1);
        close(out[0]);
        const std::string sizeArg = std::to_string(size.width) + "x" + std::to_string(size.height);
        const std::string secondsArg = std::to_string(seconds);
        execl(self, self, "--side", side.c_str(), sizeArg.c_str(), secondsArg.c_str(), nullptr);
        _exit(127);
    }
    close(out[1]);
    FILE* report = fdopen(out[0], "r");
    char line[512];
    std::map<std::string, std::vector<int64_t>> run;
    while (std::fgets(line, sizeof line, report)) {
        double s = 0;
        long long ns = 0;
        char name[256] = "";
        if (std::sscanf(line, "seconds %lf", &s) == 1) totals->seconds += s;
        else if (std::sscanf(line, "video %lld", &ns) == 1) totals->videoBytes += ns;
        else if (std::sscanf(line, "thread %lld %255[^\n]", &ns, name) >= 1) {
            run[name].push_back(ns);
            totals->all += ns;
        }
    }
    std::fclose(report);
    int status = 0;
    waitpid(child, &status, 0);
    for (auto& [name, list] : run) {
        std::sort(list.rbegin(), list.rend());
        auto& kept = totals->threads[name];
        kept.resize(std::max(kept.size(), list.size()), 0);
        for (size_t i = 0; i < list.size(); ++i) kept[i] += list[i];
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void PrintSide(const char* title, const SideTotals& t) {
    std::printf("  %-8s %6.1f %% of a core, video sent at %.0f kbit/s\n", title, 100.0 * double(t.all) / 1e9 / t.seconds,
                8.0 * double(t.videoBytes) / 1000 / t.seconds);
    for (const auto& [name, list] : t.threads)
        for (size_t i = 0; i < list.size(); ++i)
            if (double(list[i]) / 1e9 / t.seconds >= 0.001)
                std::printf("           %-16s #%zu %6.1f %%\n", name.c_str(), i + 1,
                            100.0 * double(list[i]) / 1e9 / t.seconds);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--side") == 0) {
        CallSize size{};
        if (std::sscanf(argv[3], "%dx%d", &size.width, &size.height) != 2) return 2;
        const int seconds = std::atoi(argv[4]);
        CoInitialize(nullptr);
        const Measured m = std::strcmp(argv[2], "engine") == 0 ? EngineCall(size, seconds) : ByHandCall(size, seconds);
        CoUninitialize();
        if (m.seconds <= 0) return 1;
        Report(m);
        return 0;
    }
    int seconds = 8, rounds = 4;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    }
    // Each side goes first as often as the other.
    rounds = std::max(2, rounds + rounds % 2);
    cpu_set_t cores;
    CPU_ZERO(&cores);
    for (int c = 0; c < 4; ++c) CPU_SET(c, &cores);
    for (CallSize size : {CallSize{1280, 720}, CallSize{768, 432}}) {
        SideTotals engine, byHand;
        std::vector<double> roundRatios;  // each round's two runs, next to each other in time
        bool ok = true;
        for (int r = 0; r < rounds && ok; ++r) {
            const SideTotals engineBefore = engine, byHandBefore = byHand;
            // Taking turns at which goes first.
            if (r % 2 == 0)
                ok = RunSide(argv[0], "engine", size, seconds, cores, &engine) &&
                     RunSide(argv[0], "by-hand", size, seconds, cores, &byHand);
            else
                ok = RunSide(argv[0], "by-hand", size, seconds, cores, &byHand) &&
                     RunSide(argv[0], "engine", size, seconds, cores, &engine);
            if (ok)
                roundRatios.push_back((double(engine.all - engineBefore.all) / (engine.seconds - engineBefore.seconds)) /
                                      (double(byHand.all - byHandBefore.all) / (byHand.seconds - byHandBefore.seconds)));
        }
        std::printf("call %dx%d, %d rounds of %d s on cores 0-3:\n", size.width, size.height, rounds, seconds);
        if (!ok) {
            std::printf("  a side did not run its call\n");
            continue;
        }
        PrintSide("engine", engine);
        PrintSide("by hand", byHand);
        std::sort(roundRatios.begin(), roundRatios.end());
        std::printf("  engine / by hand = %.3f (CPU over equal call time); median of the rounds %.3f, from %.3f to %.3f\n",
                    (double(engine.all) / engine.seconds) / (double(byHand.all) / byHand.seconds),
                    roundRatios[roundRatios.size() / 2], roundRatios.front(), roundRatios.back());
        std::fflush(stdout);
    }
    return 0;
}
