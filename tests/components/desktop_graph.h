// The desktop-capture source in the graph the desktop capture builds: the
// source, a Sample Grabber that asks for RGB24 video in buffer-callback mode,
// and a Null Renderer; every picture is kept with its sample index.
#pragma once

#include "components/desktop_capture_source.h"
#include "component_test_support.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

namespace component_test {

struct Picture {
    int64_t index;  // from the sample time, 30 a second
    std::vector<BYTE> bytes;
};

class PictureRecorder : public ISampleGrabberCB {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid != IID_IUnknown && iid != IID_ISampleGrabberCB) return E_NOINTERFACE;
        *object = static_cast<ISampleGrabberCB*>(this);
        return S_OK;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT SampleCB(double, IMediaSample*) override { return E_NOTIMPL; }
    HRESULT BufferCB(double time, BYTE* buffer, LONG length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        pictures_.push_back({std::llround(time * 1e7 / double(CDesktopCaptureSource::kFrameInterval)),
                             std::vector<BYTE>(buffer, buffer + length)});
        ++count;
        return S_OK;
    }
    // Waits until `n` pictures came (false after 20 s).
    bool WaitFor(int n) {
        for (int i = 0; i < 20000 && count < n; ++i) Sleep(1);
        return count >= n;
    }
    std::vector<Picture> Pictures() {
        std::lock_guard<std::mutex> lock(mutex_);
        return pictures_;
    }
    std::atomic<int> count{0};

private:
    std::mutex mutex_;
    std::vector<Picture> pictures_;
};

class DesktopGraph {
public:
    DesktopGraph() {
        graph = NewGraph();
        CoCreateInstance(CLSID_DesktopCaptureSource, nullptr, CLSCTX_INPROC, IID_IBaseFilter,
                         reinterpret_cast<void**>(source.Receive()));
        CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC, IID_IBaseFilter,
                         reinterpret_cast<void**>(grabberFilter.Receive()));
        CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC, IID_IBaseFilter,
                         reinterpret_cast<void**>(nullRenderer.Receive()));
        grabber = winport::QueryAs<ISampleGrabber>(grabberFilter.Get());
    }
    ~DesktopGraph() { EmptyGraph(graph.Get()); }

    // Adds the three filters and connects them as the desktop capture does;
    // the first failing call's answer.
    HRESULT Build(const GUID& askedSubtype = MEDIASUBTYPE_RGB24) {
        if (!graph || !source || !grabber || !nullRenderer) return E_FAIL;
        graph->AddFilter(source.Get(), L"Zelvo Desktop Capture Source Filter");
        graph->AddFilter(grabberFilter.Get(), L"Sample Grabber");
        graph->AddFilter(nullRenderer.Get(), L"Null Renderer");
        AM_MEDIA_TYPE asked{};
        asked.majortype = MEDIATYPE_Video;
        asked.subtype = askedSubtype;
        asked.formattype = FORMAT_VideoInfo;
        grabber->SetMediaType(&asked);
        grabber->SetBufferSamples(FALSE);
        grabber->SetCallback(&recorder, 1);
        std::vector<winport::ComPtr<IPin>> sourcePins = winport::PinsOf(source.Get());
        if (sourcePins.empty()) return E_FAIL;
        HRESULT hr = graph->Connect(sourcePins[0].Get(), PinNamed(grabberFilter.Get(), L"Input").Get());
        if (FAILED(hr)) return hr;
        return graph->Render(PinNamed(grabberFilter.Get(), L"Output").Get());
    }
    winport::MediaType ConnectedType() {
        AM_MEDIA_TYPE type{};
        if (FAILED(grabber->GetConnectedMediaType(&type))) return {};
        winport::MediaType owned(type);
        winport::ClearMediaType(&type);
        return owned;
    }
    HRESULT Run() { return ControlOf(graph.Get())->Run(); }
    HRESULT Stop() { return ControlOf(graph.Get())->Stop(); }

    winport::ComPtr<IGraphBuilder> graph;
    winport::ComPtr<IBaseFilter> source, grabberFilter, nullRenderer;
    winport::ComPtr<ISampleGrabber> grabber;
    PictureRecorder recorder;
};

}  // namespace component_test
