// Small filters and helpers for the stand-in's tests.
#pragma once

#include "winport/filter_base.h"
#include "winport/filter_graph.h"
#include "winport/kernel.h"
#include "winport/media_type.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace testing_filters {

// Peak signal-to-noise ratio of two RGB24 bitmaps over their pixels (the row
// padding left out); 99 for identical pictures.
inline double Psnr(const std::vector<BYTE>& a, const std::vector<BYTE>& b, LONG width, LONG height) {
    const size_t stride = winport::ImageBytes(MEDIASUBTYPE_RGB24, width, 1);
    double squares = 0;
    for (LONG y = 0; y < height; ++y)
        for (LONG x = 0; x < width * 3; ++x) {
            double d = double(a[y * stride + x]) - double(b[y * stride + x]);
            squares += d * d;
        }
    if (squares == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * width * height * 3 / squares);
}

inline ULONG RefCount(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

// Creates a platform object, expecting success.
template <class I>
winport::ComPtr<I> Create(REFCLSID clsid) {
    winport::ComPtr<I> object;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, I::kIID, reinterpret_cast<void**>(object.Receive())),
              S_OK);
    return object;
}

// A filter with pins of the given directions, named "In0", "Out1", ... by
// position. Output pins offer one 64x48 video type of `subtype`; input pins
// accept video of `subtype` and count what they receive.
class TestFilter : public winport::FilterBase {
public:
    explicit TestFilter(std::vector<PIN_DIRECTION> pins, GUID subtype = MEDIASUBTYPE_RGB24)
        : FilterBase(GUID_NULL), subtype_(subtype) {
        for (size_t i = 0; i < pins.size(); ++i) {
            std::wstring name = (pins[i] == PINDIR_INPUT ? L"In" : L"Out") + std::to_wstring(i);
            if (pins[i] == PINDIR_INPUT)
                AddPin(std::make_unique<In>(this, name));
            else
                AddPin(std::make_unique<Out>(this, name));
        }
    }
    std::atomic<int> received{0};
    winport::MediaType OfferedType() const { return winport::MakeVideoType(subtype_, 64, 48, 333333); }

private:
    struct In : winport::InputPin {
        In(TestFilter* f, const std::wstring& name) : InputPin(f, name.c_str()), owner(f) {}
        HRESULT CheckMediaType(const AM_MEDIA_TYPE& t) override {
            return t.majortype == MEDIATYPE_Video && t.subtype == owner->subtype_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        }
        HRESULT OnReceive(IMediaSample*) override {
            ++owner->received;
            return S_OK;
        }
        TestFilter* owner;
    };
    struct Out : winport::OutputPin {
        Out(TestFilter* f, const std::wstring& name) : OutputPin(f, name.c_str()), owner(f) {}
        HRESULT CheckMediaType(const AM_MEDIA_TYPE& t) override {
            return t.subtype == owner->subtype_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        }
        HRESULT GetMediaType(int index, AM_MEDIA_TYPE* type) override {
            if (index != 0) return VFW_S_NO_MORE_ITEMS;
            return winport::CopyMediaType(type, owner->OfferedType().Get());
        }
        TestFilter* owner;
    };
    GUID subtype_;
};

// Records what a Sample Grabber hands over; counts calls made after Stop.
class RecordingCallback : public ISampleGrabberCB {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid != IID_IUnknown && iid != IID_ISampleGrabberCB) return E_NOINTERFACE;
        *object = static_cast<ISampleGrabberCB*>(this);
        return S_OK;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT SampleCB(double, IMediaSample* sample) override {
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        Record(data, sample->GetActualDataLength());
        return S_OK;
    }
    HRESULT BufferCB(double, BYTE* buffer, LONG length) override {
        Record(buffer, length);
        return S_OK;
    }
    // Waits until `n` calls came (false after 10 s).
    bool WaitFor(int n) {
        for (int i = 0; i < 10000 && calls < n; ++i) Sleep(1);
        return calls >= n;
    }
    std::vector<BYTE> First() {
        std::lock_guard<std::mutex> lock(mutex);
        return first;
    }
    std::vector<BYTE> Last() {
        std::lock_guard<std::mutex> lock(mutex);
        return last;
    }
    std::vector<LONG> Lengths() {
        std::lock_guard<std::mutex> lock(mutex);
        return lengths;
    }
    std::atomic<int> calls{0};

private:
    void Record(const BYTE* data, LONG length) {
        std::lock_guard<std::mutex> lock(mutex);
        if (calls == 0) first.assign(data, data + length);
        last.assign(data, data + length);
        lengths.push_back(length);
        ++calls;
    }
    std::mutex mutex;
    std::vector<BYTE> first, last;
    std::vector<LONG> lengths;
};

// A source that delivers the bytes it is given under one media type, from
// an allocator of `buffers` buffers (0: the pin's default).
class PictureSource : public winport::FilterBase {
public:
    explicit PictureSource(winport::MediaType type, LONG buffers = 0)
        : FilterBase(GUID_NULL), type_(std::move(type)), buffers_(buffers) {
        auto out = std::make_unique<Out>(this);
        out_ = out.get();
        AddPin(std::move(out));
    }
    HRESULT Push(const std::vector<BYTE>& bytes) {
        IMediaSample* raw = nullptr;
        HRESULT hr = out_->GetDeliveryBuffer(&raw);
        if (FAILED(hr)) return hr;
        auto sample = winport::ComPtr<IMediaSample>::Adopt(raw);
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        std::memcpy(data, bytes.data(), bytes.size());
        sample->SetActualDataLength(LONG(bytes.size()));
        return out_->Deliver(sample.Get());
    }

private:
    struct Out : winport::OutputPin {
        explicit Out(PictureSource* s) : OutputPin(s, L"Out"), owner(s) {}
        HRESULT CheckMediaType(const AM_MEDIA_TYPE& t) override {
            return winport::MediaTypesEqual(t, owner->type_.Get()) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        }
        HRESULT GetMediaType(int i, AM_MEDIA_TYPE* t) override {
            return i == 0 ? winport::CopyMediaType(t, owner->type_.Get()) : VFW_S_NO_MORE_ITEMS;
        }
        HRESULT DecideBufferSize(const AM_MEDIA_TYPE& t, ALLOCATOR_PROPERTIES* request) override {
            HRESULT hr = OutputPin::DecideBufferSize(t, request);
            if (SUCCEEDED(hr) && owner->buffers_ > 0) request->cBuffers = owner->buffers_;
            return hr;
        }
        using OutputPin::Deliver;
        using OutputPin::GetDeliveryBuffer;
        PictureSource* owner;
    };
    winport::MediaType type_;
    LONG buffers_;
    Out* out_;
};

// A solid RGB32 picture (bytes blue, green, red, pad).
inline std::vector<BYTE> SolidRgb32(int width, int height, BYTE r, BYTE g, BYTE b) {
    std::vector<BYTE> bytes(size_t(width) * height * 4);
    for (size_t i = 0; i < bytes.size(); i += 4) {
        bytes[i] = b;
        bytes[i + 1] = g;
        bytes[i + 2] = r;
    }
    return bytes;
}

// A source of `type` put into `graph` and connected to the video renderer's
// input (the graph keeps the source); null when they do not connect.
inline PictureSource* ConnectPictureSource(IGraphBuilder* graph, IBaseFilter* renderer, winport::MediaType type,
                                           LONG buffers = 0) {
    auto* source = new PictureSource(std::move(type), buffers);
    graph->AddFilter(source, L"Source");
    source->Release();
    graph->AddFilter(renderer, L"EVR");
    winport::ComPtr<IPin> out, in;
    source->FindPin(L"Out", out.Receive());
    renderer->FindPin(L"EVR Input0", in.Receive());
    return graph->Connect(out.Get(), in.Get()) == S_OK ? source : nullptr;
}

}  // namespace testing_filters
