// Microphone capture: a graph of the microphone's capture filter, a Sample
// Grabber and a Null Renderer. Each captured buffer is echo-cancelled and
// preprocessed in place by the shared processor and handed to the PCM sink,
// on the capture framework's streaming thread; while suspended (microphone
// muted) buffers are dropped.
#pragma once

#include "api/orvane.h"
#include "device/audio/speex_processor.h"
#include "device/capture/video_sample_callback.h"
#include "device/common/lock_object.h"
#include "winport/dshow.h"

#include <vector>

class CAudioCapture : public CLockObject {
public:
    // Hands every buffer to the processor (may be null), then to the sink.
    // Registered for buffer callbacks; never reference counted.
    class CallbackHandler : public SampleGrabberCallbackBase {
    public:
        CallbackHandler(PCMFrameSink sink, CSpeexProcessor* processor, int frameBytes);
        virtual ~CallbackHandler() { SetLatencySource(nullptr); }

        // As the shared query, but a null out answers -1.
        HRESULT QueryInterface(REFIID iid, void** out) override;
        HRESULT SampleCB(double sampleTime, IMediaSample* sample) override;
        HRESULT BufferCB(double sampleTime, BYTE* buffer, LONG length) override;

        void SetSuspended(bool suspended) { m_suspended = suspended; }
        // The capture pin's report of how late its samples come (one
        // reference held; null lets it go), for the canceller's reference.
        void SetLatencySource(IAMLatency* latency);

    private:
        void Deliver(short* frame, int length);

        PCMFrameSink m_sink;
        std::atomic<bool> m_suspended{false};
        CSpeexProcessor* m_pSpeexProcessor;
        // Buffers of another size than one frame are gathered here and passed
        // on as whole frames.
        const int m_frameBytes;
        std::vector<BYTE> m_partial;
        IAMLatency* m_pLatency = nullptr;
    };

    CAudioCapture(PCMFrameSink sink, int channels, int bitsPerSample, int samplesPerSec, int bufferBytes,
                  CSpeexProcessor* processor);
    ~CAudioCapture() override;

    // These act on the module-wide instance g_AudioCapture (this object while
    // none is installed).
    int SetDeviceSource(const DeviceSource* microphone);
    HRESULT Start();
    int SetSoundVolume(int percent);
    int GetSoundVolume(int* percent);
    int SetSuspend(bool suspend);

    // These act on this object.
    HRESULT Stop();
    bool HasEchoCanceller() const { return m_pSpeexProcessor != nullptr; }

private:
    // Every interface of one graph, so a working graph can be put aside while
    // another device is tried.
    struct Graph {
        ICaptureGraphBuilder2* captureGraphBuilder;
        IMediaControl* mc;
        IMediaEvent* mediaEvent;
        IBaseFilter* nullRenderer;
        IBaseFilter* grabberFilter;
        ISampleGrabber* sampleGrabber;
        IGraphBuilder* graphBuilder;
        IBaseFilter* captureFilter;
        bool initialized;
        bool running;
    };

    CAudioCapture* Instance();
    HRESULT Initialize();
    int BuildGraph(const wchar_t* name);
    // Moves the current graph out (the members become empty) or back in.
    Graph TakeGraph();
    void PutGraph(const Graph& graph);
    void Teardown();
    HRESULT BindMatchingDevice(const wchar_t* name);
    HRESULT SetIBufferNegotiation();
    HRESULT SetInputFormat();
    void FollowCaptureLatency();
    HRESULT SetNullRenderer();
    HRESULT SetSampleGrabber();

    ICaptureGraphBuilder2* m_pCaptureGraphBuilder = nullptr;
    IMediaControl* m_pMC = nullptr;
    IMediaEvent* m_pMediaEvent = nullptr;
    IBaseFilter* m_pNullRenderer = nullptr;
    IBaseFilter* m_pGrabberFilter = nullptr;
    ISampleGrabber* m_pSampleGrabber = nullptr;
    IGraphBuilder* m_pGraphBuilder = nullptr;
    IBaseFilter* m_pCaptureFilter = nullptr;
    int32_t m_channels;
    int32_t m_bitsPerSample;
    int32_t m_samplesPerSec;
    int32_t m_bufferBytes;
    bool m_initialized = false;
    bool m_running = false;
    CSpeexProcessor* m_pSpeexProcessor;
    CallbackHandler* m_pCallbackHandler;
};

// The one capture object of the module, guarded by g_AudioCaptureLock.
extern CAudioCapture* g_AudioCapture;
