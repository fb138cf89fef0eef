/*
 * Runs two receive streams, main and sub, through one set of functions that take a DecoderStream.
 * Open builds and starts a decoder before publishing its pointer; Decode feeds it and sorts the
 * result, sending a good frame to the frame-rate check and a failure to a restart or rebuild of
 * the graph. StreamLock guards the decoder pointer and must not be nested on one stream, so
 * helpers that take it are called after the caller's own scope has ended. The run log and frame
 * counter have a mutex of their own.
 */
#include "codec/video_decoding_path.h"

#include "winport/com.h"

#include "codec/codec_container.h"
#include "codec/video/h264_decoder_control.h"
#include "platform/log.h"
#include "winport/user.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>

namespace {

// Turns at a stream's lock in the order they were asked for. A host thread
// that decodes back to back would otherwise take the lock again at once,
// keeping a stop or start of the receiver waiting behind the decoders.
class FairTurns {
public:
    // Draws the next ticket and waits until it is served. A thread that already has the turn must
    // not enter again: it would wait for itself for ever.
    void Enter() {
        std::unique_lock<std::mutex> lock(mutex_);
        const uint64_t mine = next_++;
        turn_.wait(lock, [&] { return serving_ == mine; });
    }
    void Leave() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++serving_;
        }
        // Wakes every waiter because just one ticket matches serving_; waking a single thread
        // could pick another, which would go back to sleep and leave the queue stuck.
        turn_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable turn_;
    uint64_t next_ = 0;
    uint64_t serving_ = 0;
};

// The objects of one receive stream, and its run log and good-frame counter,
// which live as long as the module.
struct DecoderStream {
    CRITICAL_SECTION* lock;
    H264DecoderControl** decoder;
    HWND* pendingWindow;
    const char* runLogLine;
    bool logsDefaultSizeAtOpen;
    // Starts at the success value, so a first good frame counts as a repeat and logs nothing.
    int32_t lastResult = 0;
    int64_t repeatCount = 0;
    int32_t goodFrames = 0;
    // Guards the run log and the good-frame counter: several host threads
    // may decode one stream.
    std::mutex countsMutex{};
    FairTurns turns{};
};

DecoderStream g_MainStream{&g_H264DecoderControlLock, &gp_H264DecoderControl, &g_PendingRenderWindow,
                           "CodecCont_decodeVideo: DecodeFrame returned 0x%X (%d).", true};
DecoderStream g_SubStream{&g_H264DecoderControlSubLock, &gp_H264DecoderControlSub, &g_PendingRenderWindowSub,
                          "CodecCont_decodeVideoSub: DecodeFrame returned 0x%X (%d).", false};

constexpr HRESULT kGraphNeedsRestart = (HRESULT)0x80040205u;
constexpr int kFramesPerRateCheck = 30;

class StreamLock {
public:
    // The turn is taken before the critical section, so threads queue by ticket here; the critical
    // section itself promises no order. It still excludes code that enters it directly.
    explicit StreamLock(DecoderStream& stream) : stream_(stream) {
        stream_.turns.Enter();
        EnterCriticalSection(stream_.lock);
    }
    ~StreamLock() {
        LeaveCriticalSection(stream_.lock);
        stream_.turns.Leave();
    }
    StreamLock(const StreamLock&) = delete;
    StreamLock& operator=(const StreamLock&) = delete;

private:
    DecoderStream& stream_;
};

void LogDefaultSize() {
    int width = 0, height = 0;
    ReceivedFrameSize(&width, &height);
    DataBaseLog_Printf("Video Default w = %d, h = %d", width, height);
}

// Detaches the decoder under the lock and leaves its deletion to the caller, outside the lock.
// Other threads then find null instead of an object being destroyed; deleting a null result does
// nothing.
H264DecoderControl* TakeOut(DecoderStream& stream) {
    StreamLock lock(stream);
    H264DecoderControl* decoder = *stream.decoder;
    *stream.decoder = nullptr;
    return decoder;
}

int Open(DecoderStream& stream, const void* video) {
    if (!video) return -3;
    if (stream.logsDefaultSizeAtOpen) LogDefaultSize();
    // The old decoder goes before the new one is made, so an open that fails from here on leaves
    // the stream without a decoder.
    delete TakeOut(stream);
    auto* decoder = new (std::nothrow) H264DecoderControl;
    if (!decoder) return -1;
    // The pending window is not cleared, so it serves later opens as well.
    if (*stream.pendingWindow) decoder->m_Window = *stream.pendingWindow;
    if (decoder->BuildGraph() != S_OK) {
        delete decoder;
        return -1;
    }
    decoder->Run();
    // Published last: until now no other thread could reach this decoder, so building it needed no
    // lock.
    StreamLock lock(stream);
    *stream.decoder = decoder;
    return 0;
}

int Close(DecoderStream& stream) {
    delete TakeOut(stream);
    return 0;
}

// logSteps false: the rebuild logs nothing, as when it repeats for a failure
// whose run the run log counts.
int Rebuild(DecoderStream& stream, bool logSteps) {
    if (logSteps) LogDefaultSize();
    StreamLock lock(stream);
    H264DecoderControl* decoder = *stream.decoder;
    // Nothing to rebuild counts as success. When the build fails, the decoder object stays
    // published, so a later call can try again.
    if (!decoder) return 0;
    decoder->ReleaseGraph();
    int result = decoder->BuildGraph(logSteps) == S_OK ? 0 : -1;
    if (result == 0) decoder->Run();
    return result;
}

int Reset(DecoderStream& stream) { return Rebuild(stream, true); }

// True when the result repeats the one before it.
bool LogResult(DecoderStream& stream, int result) {
    std::lock_guard<std::mutex> lock(stream.countsMutex);
    if (result == stream.lastResult) {
        ++stream.repeatCount;
        return true;
    }
    // Logs a run of equal failures once it ends. For results 5, 5, 5, 0 the counter reaches 2, and
    // the 0 writes the line with 0x5 and 3. A failure that came just once, or a run of successes,
    // writes nothing.
    if (stream.lastResult != 0 && stream.repeatCount > 0)
        DataBaseLog_Printf(stream.runLogLine, stream.lastResult, static_cast<int>(stream.repeatCount + 1));
    stream.lastResult = result;
    stream.repeatCount = 0;
    return false;
}

// Every 30th good frame: -1 while the decoder reports no frame rate.
int CheckFrameRate(DecoderStream& stream) {
    {
        std::lock_guard<std::mutex> lock(stream.countsMutex);
        // Calls 1 to 29 return here; the 30th resets the counter and asks the decoder. This mutex
        // is released before the stream lock is taken, so the two are not held together.
        if (++stream.goodFrames < kFramesPerRateCheck) return 0;
        stream.goodFrames = 0;
    }
    double fps = 0.0;
    {
        StreamLock lock(stream);
        // fps also stays 0 when the stream was closed since the frame was decoded, which gives -1
        // too.
        if (H264DecoderControl* decoder = *stream.decoder; decoder && decoder->GetCurrentFrameRate(&fps) != S_OK)
            fps = 0.0;
    }
    return fps == 0.0 ? -1 : 0;
}

int Decode(DecoderStream& stream, const void* data, int length) {
    if (!data) return -3;
    HRESULT result;
    {
        StreamLock lock(stream);
        H264DecoderControl* decoder = *stream.decoder;
        if (!decoder) return -2;
        result = decoder->DecodeFrame(data, length);
    }
    // Logged after the stream lock is released; the answer decides below whether a rebuild logs
    // its steps.
    const bool repeated = LogResult(stream, result);
    if (result == S_OK) return CheckFrameRate(stream);
    // Tested first because this code also passes the general failure test below, which would
    // rebuild the whole graph instead of stopping and running it. That test wants a top hex digit
    // of 8: 0x80004005 rebuilds, while 0xC0000005 or a positive code is just returned.
    if (result == kGraphNeedsRestart) {
        StreamLock lock(stream);
        // Read again, since the decoder may have been closed or replaced while the lock was free.
        if (H264DecoderControl* decoder = *stream.decoder) {
            decoder->Stop();
            decoder->Run();
        }
    } else if ((static_cast<uint32_t>(result) & 0xF0000000u) == 0x80000000u) {
        // While one failure repeats, the run log's line stands for its rebuilds too.
        Rebuild(stream, !repeated);
    }
    // The caller gets the original failure even when the recovery worked, because this frame was
    // not decoded.
    return result;
}

// An open decoder takes the window directly; without one it is kept for the next Open.
void SetWindow(DecoderStream& stream, HWND window) {
    StreamLock lock(stream);
    if (H264DecoderControl* decoder = *stream.decoder)
        decoder->m_Window = window;
    else
        *stream.pendingWindow = window;
}

int Show(DecoderStream& stream, int command, const char* noWindowLine) {
    StreamLock lock(stream);
    H264DecoderControl* decoder = *stream.decoder;
    if (!decoder) return -1;
    if (!decoder->m_Window) {
        // The line is passed as the format string, so it must contain no percent sign.
        DataBaseLog_Printf(noWindowLine);
        return -1;
    }
    ShowWindow(decoder->m_Window, command);
    return 0;
}

int Resize(DecoderStream& stream) {
    StreamLock lock(stream);
    H264DecoderControl* decoder = *stream.decoder;
    if (!decoder) return -11;
    return decoder->ResizeVideoWindow() == S_OK ? 0 : -27;
}

// Takes ownership of the handle once the window and display control are known to exist, even if
// the repaint then fails. On the early returns the handle is not taken over. Passing the handle
// already kept changes nothing, which avoids deleting it while it is in use.
int Repaint(DecoderStream& stream, HGDIOBJ handle) {
    StreamLock lock(stream);
    H264DecoderControl* decoder = *stream.decoder;
    if (!decoder) return -11;
    if (!decoder->m_Window || !decoder->m_pDisplayControl) return -27;
    HRESULT hr = decoder->m_pDisplayControl->RepaintVideo();
    if (handle && handle != decoder->m_hGdiObject) {
        // The decoder keeps one handle: the one it kept before goes now.
        if (decoder->m_hGdiObject) DeleteObject(decoder->m_hGdiObject);
        decoder->m_hGdiObject = handle;
    }
    return hr == S_OK ? 0 : -27;
}

// Does nothing to the renderer; it just reports whether a display control exists.
int DisplayModeChanged(DecoderStream& stream) {
    StreamLock lock(stream);
    H264DecoderControl* decoder = *stream.decoder;
    if (!decoder) return -11;
    return decoder->m_pDisplayControl ? 0 : -1;
}

}  // namespace

int CodecCont_openVideoDecoder(const void* video) { return Open(g_MainStream, video); }
int CodecCont_openVideoDecoderSub(const void* video) { return Open(g_SubStream, video); }
int CodecCont_closeVideoDecoder() { return Close(g_MainStream); }
int CodecCont_closeVideoDecoderSub() { return Close(g_SubStream); }

int CodecCont_decodeVideo(const void* data, int length) { return Decode(g_MainStream, data, length); }
int CodecCont_decodeVideoSub(const void* data, int length) { return Decode(g_SubStream, data, length); }
void CodecCont_logDecodeResult(int result) { LogResult(g_MainStream, result); }
void CodecCont_logDecodeResultSub(int result) { LogResult(g_SubStream, result); }
int CodecCont_resetVideoDecoder() { return Reset(g_MainStream); }
int CodecCont_resetVideoDecoderSub() { return Reset(g_SubStream); }

void CodecCont_setRenderWindowParent(HWND window) { SetWindow(g_MainStream, window); }
void CodecCont_setRenderWindowParentSub(HWND window) { SetWindow(g_SubStream, window); }
int CodecCont_hideRenderWindow() { return Show(g_MainStream, SW_HIDE, "m_Window is NULL(HideRenderWindow)"); }
int CodecCont_hideRenderWindowSub() { return Show(g_SubStream, SW_HIDE, "m_Window is NULL(HideRenderWindow)"); }
int CodecCont_showRenderWindow() { return Show(g_MainStream, SW_SHOW, "m_Window is NULL(ShowRenderWindow)"); }
int CodecCont_showRenderWindowSub() { return Show(g_SubStream, SW_SHOW, "m_Window is NULL(ShowRenderWindow)"); }
int CodecCont_resizeRenderWindow() { return Resize(g_MainStream); }
int CodecCont_resizeRenderWindowSub() { return Resize(g_SubStream); }
int CodecCont_repaintRenderWindow(HGDIOBJ handle) { return Repaint(g_MainStream, handle); }
int CodecCont_repaintRenderWindowSub(HGDIOBJ handle) { return Repaint(g_SubStream, handle); }
int CodecCont_videoRenderDisplayModeChanged() { return DisplayModeChanged(g_MainStream); }
int CodecCont_videoRenderDisplayModeChangedSub() { return DisplayModeChanged(g_SubStream); }

int CodecCont_resetRenderWindowHandle(HWND window) {
    // A null window is ignored and reported as success, so the current window stays.
    if (!window) return 0;
    StreamLock lock(g_MainStream);
    H264DecoderControl* decoder = gp_H264DecoderControl;
    if (!decoder) return -1;
    decoder->m_Window = window;
    return 0;
}
