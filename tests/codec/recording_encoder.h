// Shared by the encoder tests: an encoder class for the COM table that
// records every call of the encoder control, refuses the calls it is told to,
// and answers each picture it receives with one small unit downstream.
#pragma once

#include "components/h264_encoder_interfaces.h"
#include "winport/filter_base.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace recording_encoder {

// What the encoder saw: "NAME=VALUE" for a named parameter, "#slot=value"
// for the closing calls ("#16" without value), "IDR", "ESRATE=kbps" and
// "PICTURE" for each picture received.
struct Recorder {
    // Guards the calls and the refusals, which a running graph may touch from another thread. It
    // is not recursive, so a caller must not hold it when calling a method of the recorder.
    std::mutex mutex;
    std::vector<std::string> calls;
    // Keyed by the bare name, such as "RC_BITRATE", so a refusal applies whatever value is sent.
    std::map<std::string, int> refusals;  // call name -> how many more times to refuse
    // One answer for all refused calls; a test may set another one before it builds.
    HRESULT refusal = E_INVALIDARG;
    int encoders = 0;  // objects made

    // Refuses the call `name` (a parameter name, "#7", "IDR", "ESRATE") `times` times.
    void Refuse(const std::string& name, int times = 1) {
        std::lock_guard<std::mutex> lock(mutex);
        // Replaces the remaining number instead of adding to it, so 0 withdraws a refusal.
        refusals[name] = times;
    }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lock(mutex);
        // Returns a copy, so a test can search it while further calls come in.
        return calls;
    }
    int Count(const std::string& call) {
        int n = 0;
        // Compares the whole text including the value: "RC_BITRATE=1931" does not count for
        // "RC_BITRATE=2000".
        for (const std::string& c : Calls()) n += c == call;
        return n;
    }
    HRESULT Record(const std::string& name, const std::string& call) {
        std::lock_guard<std::mutex> lock(mutex);
        // Noted before the refusal is looked up, so refused calls appear in the list too. With one
        // refusal of LEVEL, both LEVEL=40 and the following LEVEL=31 are there, and only the first
        // gets `refusal` back.
        calls.push_back(call);
        auto it = refusals.find(name);
        if (it == refusals.end() || it->second == 0) return S_OK;
        --it->second;
        return refusal;
    }
};

// Keeps the low byte of each character, which is enough for the plain ASCII names and numbers sent
// here. Null gives an empty string.
inline std::string Narrow(const wchar_t* text) {
    std::string out;
    for (; text && *text; ++text) out.push_back(static_cast<char>(*text));
    return out;
}

// One object serves as the filter and as the three control interfaces, so whatever the control
// asks of the encoder ends up in the same list. The recorder is shared with the test and outlives
// the filter.
class RecordingEncoder : public winport::FilterBase,
                         public IH264VEncParam,
                         public IH264VEncIDR,
                         public IH264VEncESRate {
public:
    // Both the size announced in the output type and the number of bytes written, so a unit fits
    // the buffer agreed for it.
    static constexpr LONG kUnitBytes = 100;

    explicit RecordingEncoder(std::shared_ptr<Recorder> recorder)
        : FilterBase(CLSID_H264EncoderFilter), recorder_(std::move(recorder)) {
        auto in = std::make_unique<In>(this);
        auto out = std::make_unique<Out>(this);
        // Kept as a plain pointer before ownership moves to the base class; it stays valid as long
        // as the filter holds its pins.
        out_ = out.get();
        AddPin(std::move(in));
        AddPin(std::move(out));
        std::lock_guard<std::mutex> lock(recorder_->mutex);
        ++recorder_->encoders;
    }
    WINPORT_IUNKNOWN

    HRESULT Reserved3() override { return E_NOTIMPL; }
    HRESULT SetHostValue4(uint32_t v) override { return Slot(4, v); }
    HRESULT Reserved5() override { return E_NOTIMPL; }
    HRESULT Reserved6() override { return E_NOTIMPL; }
    HRESULT SetHostValue7(uint32_t v) override { return Slot(7, v); }
    HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT SetHostValue9(uint32_t v) override { return Slot(9, v); }
    HRESULT Reserved10() override { return E_NOTIMPL; }
    HRESULT SetHostValue11(uint32_t v) override { return Slot(11, v); }
    HRESULT Reserved12() override { return E_NOTIMPL; }
    // Recorded under its slot number like the others, so the payload size appears as "#13=1352".
    HRESULT SetPayloadSize(uint32_t v) override { return Slot(13, v); }
    HRESULT SetParam(const wchar_t* name, BSTR value) override {
        return recorder_->Record(Narrow(name), Narrow(name) + "=" + Narrow(value));
    }
    HRESULT Reserved15() override { return E_NOTIMPL; }
    HRESULT CommitParams() override { return recorder_->Record("#16", "#16"); }
    HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Reserved7() override { return E_NOTIMPL; }
    HRESULT InsertIDRFrame() override { return recorder_->Record("IDR", "IDR"); }
    HRESULT SetESRate(uint32_t kbps) override { return recorder_->Record("ESRATE", "ESRATE=" + std::to_string(kbps)); }

protected:
    void* GetInterface(REFIID iid) override {
        // The encoder's own interfaces are offered first; anything else, such as the filter
        // interface, is left to the base class.
        if (void* p = winport::OfferInterface<IH264VEncParam>(this, iid)) return p;
        if (void* p = winport::OfferInterface<IH264VEncIDR>(this, iid)) return p;
        if (void* p = winport::OfferInterface<IH264VEncESRate>(this, iid)) return p;
        return FilterBase::GetInterface(iid);
    }

private:
    // Builds the name used for refusing, "#7", and the text used for comparing, "#7=1", from the
    // same number.
    HRESULT Slot(int slot, uint32_t value) {
        std::string name = "#" + std::to_string(slot);
        return recorder_->Record(name, name + "=" + std::to_string(value));
    }

    struct In : winport::InputPin {
        explicit In(RecordingEncoder* e) : InputPin(e, L"In"), owner(e) {}
        HRESULT CheckMediaType(const AM_MEDIA_TYPE& t) override {
            return t.majortype == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        }
        // Runs inside the delivery of the picture, so the unit has gone downstream before the
        // sender gets its answer. The result of Record is not used here, so a refusal of "PICTURE"
        // would change nothing.
        HRESULT OnReceive(IMediaSample*) override {
            owner->recorder_->Record("PICTURE", "PICTURE");
            IMediaSample* unit = nullptr;
            HRESULT hr = owner->out_->GetDeliveryBuffer(&unit);
            // The picture stays recorded even when no buffer can be had.
            if (FAILED(hr)) return hr;
            BYTE* data = nullptr;
            unit->GetPointer(&data);
            for (LONG i = 0; i < kUnitBytes; ++i) data[i] = static_cast<BYTE>(i);
            unit->SetActualDataLength(kUnitBytes);
            hr = owner->out_->Deliver(unit);
            // GetDeliveryBuffer hands over a reference, which has to be given back whether or not
            // the delivery succeeded; otherwise the buffer would not return for the next picture.
            unit->Release();
            return hr;
        }
        // A plain pointer back to the filter, which owns this pin and so outlives it.
        RecordingEncoder* owner;
    };
    struct Out : winport::OutputPin {
        explicit Out(RecordingEncoder* e) : OutputPin(e, L"Out") {}
        HRESULT CheckMediaType(const AM_MEDIA_TYPE& t) override {
            return t.majortype == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        }
        // Offers exactly one type, always 64 x 64 whatever comes in. The sample size and the image
        // size are both set to kUnitBytes, so either can serve to size the buffers.
        HRESULT GetMediaType(int index, AM_MEDIA_TYPE* type) override {
            if (index != 0) return VFW_S_NO_MORE_ITEMS;
            winport::MediaType offered = winport::MakeVideoType(MEDIASUBTYPE_H264, 64, 64, 0);
            offered.Get().lSampleSize = kUnitBytes;
            winport::VideoInfo(offered.Get())->bmiHeader.biSizeImage = kUnitBytes;
            return winport::CopyMediaType(type, offered.Get());
        }
        using OutputPin::Deliver;
        using OutputPin::GetDeliveryBuffer;
    };

    std::shared_ptr<Recorder> recorder_;
    Out* out_;
};

}  // namespace recording_encoder
