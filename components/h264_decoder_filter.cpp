/*
 * Wraps the decoder core as a filter with one H.264 input pin and one I420 output pin. A received
 * unit is decoded on the thread that delivers it; a resulting picture gets an output size, a
 * sample of that size, a copy or a scaling into it, and goes downstream before the receive call
 * returns. settings_mutex_ guards the output size and rate options, status_mutex_ the counters and
 * the reported rate. Neither is held while a sample is delivered, so a slow receiver does not
 * block callers who read the status.
 */
#include "components/h264_decoder_filter.h"

#include "winport/kernel.h"

#include <atomic>
#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

using winport::ComPtr;
using winport::MediaType;

namespace {

// A negative height, which marks rows stored top-down, is accepted here; SizeOf turns it positive.
bool IsVideoOf(const AM_MEDIA_TYPE& type, const GUID& subtype) {
    return type.majortype == MEDIATYPE_Video && type.subtype == subtype && winport::VideoInfo(type) &&
           winport::VideoInfo(type)->bmiHeader.biWidth > 0 && winport::VideoInfo(type)->bmiHeader.biHeight != 0;
}

// The type must hold a video format block, as IsVideoOf checks: the header is read without a test.
void SizeOf(const AM_MEDIA_TYPE& type, int* width, int* height) {
    const BITMAPINFOHEADER& header = winport::VideoInfo(type)->bmiHeader;
    *width = header.biWidth;
    *height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
}

// libswscale may write a little past the end of the picture it scales into.
constexpr LONG kScalePadding = 64;

// The field comes by reference so that it is read under the lock; passed by value it would be read
// before the lock is taken.
HRESULT Read(std::mutex& mutex, const int32_t& field, int32_t* out) {
    if (!out) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex);
    *out = field;
    return S_OK;
}

HRESULT ReadZero(int32_t* out) {
    if (!out) return E_POINTER;
    *out = 0;
    return S_OK;
}

}  // namespace

// ---- pins ------------------------------------------------------------------------

class CH264DecoderFilter::In : public winport::InputPin {
public:
    explicit In(CH264DecoderFilter* filter) : InputPin(filter, L"In"), owner_(filter) {}
    HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override {
        return IsVideoOf(type, MEDIASUBTYPE_H264) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }

protected:
    HRESULT OnReceive(IMediaSample* sample) override { return owner_->Decode(sample); }
    HRESULT OnEndOfStream() override;

private:
    CH264DecoderFilter* owner_;
};

class CH264DecoderFilter::Out : public winport::OutputPin {
public:
    explicit Out(CH264DecoderFilter* filter) : OutputPin(filter, L"Out"), owner_(filter) {}

    HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override {
        // The output type is derived from the input's, so the output pin accepts nothing until the
        // input is connected.
        return owner_->in_->IsConnected() && IsVideoOf(type, MEDIASUBTYPE_I420) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }

    HRESULT GetMediaType(int index, AM_MEDIA_TYPE* type) override {
        if (!type) return E_POINTER;
        MediaType input = owner_->in_->ConnectedType();
        if (index != 0 || input.IsEmpty()) return VFW_S_NO_MORE_ITEMS;
        int width = 0, height = 0;
        SizeOf(input.Get(), &width, &height);
        {
            std::lock_guard<std::mutex> lock(owner_->settings_mutex_);
            // A configured size replaces the input's only when both sides are set; one side alone
            // is ignored, as in OutputSize.
            if (owner_->output_width_ > 0 && owner_->output_height_ > 0) {
                width = owner_->output_width_;
                height = owner_->output_height_;
            }
        }
        return winport::CopyMediaType(type, winport::MakeVideoType(MEDIASUBTYPE_I420, width, height, 0).Get());
    }

    // A sample for a picture of width x height. When that is a new size, the
    // connection's type becomes it and the sample carries the new type.
    HRESULT BufferFor(int width, int height, IMediaSample** sample) {
        if (!IsConnected()) return VFW_E_NOT_CONNECTED;
        const bool changed = width != connected_width_ || height != connected_height_;
        MediaType type;
        if (changed) {
            type = winport::MakeVideoType(MEDIASUBTYPE_I420, width, height, 0);
            // Growing comes before the connection is changed: if it fails, the old type and size
            // stay in force and the next picture of the new size tries again.
            HRESULT hr = GrowBuffers(static_cast<LONG>(type->lSampleSize + kScalePadding));
            if (FAILED(hr)) return hr;
            SetConnection(Peer().Get(), type.Get());
            RememberSize(type.Get());
        }
        HRESULT hr = GetDeliveryBuffer(sample);
        if (FAILED(hr)) return hr;
        // Only a sample that starts a new size carries a type; that is how DirectShow tells the
        // receiver of a format change in mid-stream.
        if (changed) (*sample)->SetMediaType(&type.Get());
        return S_OK;
    }

    // The connection's picture size, kept so that a picture copies no type.
    void ConnectedSize(int* width, int* height) const {
        *width = connected_width_;
        *height = connected_height_;
    }

    using OutputPin::Deliver;
    using OutputPin::DeliverEndOfStream;

protected:
    HRESULT DecideBufferSize(const AM_MEDIA_TYPE& type, ALLOCATOR_PROPERTIES* request) override {
        HRESULT hr = OutputPin::DecideBufferSize(type, request);
        // The same padding as in BufferFor, so the first buffers also have room for what
        // libswscale may write past the picture.
        if (SUCCEEDED(hr)) request->cbBuffer += kScalePadding;
        return hr;
    }
    HRESULT OnConnected() override {
        HRESULT hr = OutputPin::OnConnected();
        if (SUCCEEDED(hr)) RememberSize(ConnectedType().Get());
        return hr;
    }
    void OnDisconnecting() override {
        connected_width_ = connected_height_ = 0;
        OutputPin::OnDisconnecting();
    }

private:
    // Samples are handed on before the next is asked for, so none is out here.
    HRESULT GrowBuffers(LONG bytes) {
        ComPtr<IMemAllocator> allocator = Allocator();
        if (!allocator) return VFW_E_NO_ALLOCATOR;
        ALLOCATOR_PROPERTIES current{};
        allocator->GetProperties(&current);
        // Buffers never shrink: going from a large picture to a small one and back costs no new
        // allocation.
        if (current.cbBuffer >= bytes) return S_OK;
        ALLOCATOR_PROPERTIES request = current, actual{};
        request.cbBuffer = bytes;
        // An allocator does not take new properties while committed. Commit follows even when
        // SetProperties fails, so that streaming can go on with the buffers as they were; the
        // failure is still what is returned.
        allocator->Decommit();
        HRESULT hr = allocator->SetProperties(&request, &actual);
        HRESULT committed = allocator->Commit();
        return FAILED(hr) ? hr : committed;
    }

    void RememberSize(const AM_MEDIA_TYPE& type) {
        int width = 0, height = 0;
        SizeOf(type, &width, &height);
        connected_width_ = width;
        connected_height_ = height;
    }

    CH264DecoderFilter* owner_;
    std::atomic<int> connected_width_{0};
    std::atomic<int> connected_height_{0};
};

// Defined down here because it calls into Out, which is only complete from this point.
HRESULT CH264DecoderFilter::In::OnEndOfStream() { return owner_->out_->DeliverEndOfStream(); }

// ---- the filter ---------------------------------------------------------------------

CH264DecoderFilter::CH264DecoderFilter() : FilterBase(CLSID_H264DecoderFilter) {
    auto in = std::make_unique<In>(this);
    auto out = std::make_unique<Out>(this);
    // The plain pointers are taken before AddPin receives ownership; they serve only to reach the
    // pins' own methods.
    in_ = in.get();
    out_ = out.get();
    AddPin(std::move(in));
    AddPin(std::move(out));
    // Gives the meter the window that get_RateWindowMs reports, before any unit arrives.
    core_.RateMeter().SetWindowMs(static_cast<uint32_t>(window_ms_));
}

// sws_freeContext accepts null, the case when no picture ever needed scaling.
CH264DecoderFilter::~CH264DecoderFilter() { sws_freeContext(scaler_); }

void* CH264DecoderFilter::GetInterface(REFIID iid) {
    if (void* p = winport::OfferInterface<IH264VDecParam>(this, iid)) return p;
    if (void* p = winport::OfferInterface<IH264VDecProbe>(this, iid)) return p;
    if (void* p = winport::OfferInterface<IH264VDecProbeAux>(this, iid)) return p;
    if (void* p = winport::OfferInterface<IH264VDecDebug>(this, iid)) return p;
    if (void* p = winport::OfferInterface<IH264VDecDebugStatus>(this, iid)) return p;
    return FilterBase::GetInterface(iid);
}

HRESULT CH264DecoderFilter::Decode(IMediaSample* unit) {
    BYTE* data = nullptr;
    unit->GetPointer(&data);
    const LONG length = unit->GetActualDataLength();
    // An empty or negative length stops here; cast to size_t, a negative one would become a huge
    // length.
    const H264DecoderCore::Outcome outcome =
        length > 0 ? core_.Decode(data, static_cast<size_t>(length)) : H264DecoderCore::Outcome::Refused;
    // NoPicture counts as success, since parameter sets alone decode without yielding a picture.
    // Skipped units count as failures, so one damaged unit can raise failed_ many times before the
    // next IDR.
    const bool failed = outcome != H264DecoderCore::Outcome::Picture && outcome != H264DecoderCore::Outcome::NoPicture;
    {
        std::lock_guard<std::mutex> lock(status_mutex_);
        ++received_;
        last_status_ = failed ? 1 : 0;
        if (failed) ++failed_;
    }
    // A unit that does not decode is reported through the status, not refused.
    if (outcome != H264DecoderCore::Outcome::Picture || !out_->IsConnected()) return S_OK;
    // A failure downstream, or in getting the sample, does go back to the sender, unlike a
    // decoding failure.
    return DeliverPicture();
}

void CH264DecoderFilter::OutputSize(int* width, int* height) {
    *width = core_.PictureWidth();
    *height = core_.PictureHeight();
    // The picture's own size, set above, is the fallback. Take a 1920x1088 picture on a 1280x720
    // connection: a configured 640x360 wins outright; without one, update_output_size_ 0 keeps
    // 1280x720 and the picture is scaled, while 1 keeps 1920x1088 and BufferFor changes the
    // connection.
    std::lock_guard<std::mutex> lock(settings_mutex_);
    if (output_width_ > 0 && output_height_ > 0) {
        *width = output_width_;
        *height = output_height_;
    } else if (!update_output_size_ && out_->IsConnected()) {
        out_->ConnectedSize(width, height);
    }
}

bool CH264DecoderFilter::Scale(const Yuv420Picture& picture, int width, int height, BYTE* to) {
    scaler_ = sws_getCachedContext(scaler_, picture.width, picture.height, AV_PIX_FMT_YUV420P, width, height,
                                   AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler_) return false;
    // Lays out source and destination alike, planes back to back without row padding. For 640x360
    // they start at 0, 230400 and 288000, with strides 640, 320 and 320.
    auto planes = [](const BYTE* base, int w, int h, const BYTE** p, int* strides) {
        const size_t luma = static_cast<size_t>(w) * h, chroma = static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2);
        p[0] = base;
        p[1] = base + luma;
        p[2] = base + luma + chroma;
        strides[0] = w;
        strides[1] = strides[2] = (w + 1) / 2;
    };
    const BYTE* from[3];
    int fromStrides[3];
    planes(picture.bytes.data(), picture.width, picture.height, from, fromStrides);
    const BYTE* into[3];
    int intoStrides[3];
    planes(to, width, height, into, intoStrides);
    BYTE* out[3] = {const_cast<BYTE*>(into[0]), const_cast<BYTE*>(into[1]), const_cast<BYTE*>(into[2])};
    // sws_scale returns the number of rows written, so anything short of the full height counts as
    // failure.
    return sws_scale(scaler_, from, fromStrides, 0, picture.height, out, intoStrides) == height;
}

HRESULT CH264DecoderFilter::DeliverPicture() {
    int width = 0, height = 0;
    OutputSize(&width, &height);
    IMediaSample* raw = nullptr;
    HRESULT hr = out_->BufferFor(width, height, &raw);
    if (FAILED(hr)) return hr;
    // Takes over the reference BufferFor handed out, so each return below releases the sample.
    auto sample = ComPtr<IMediaSample>::Adopt(raw);
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    const size_t bytes = Yuv420Bytes(width, height);
    // The allocator decides the real buffer size, so it is checked before anything is written.
    if (static_cast<size_t>(sample->GetSize()) < bytes) return VFW_E_BUFFER_OVERFLOW;
    // At equal size the picture goes straight from the decoder's frame into the sample; only
    // scaling needs the intermediate copy that Picture() makes.
    const bool copied = width == core_.PictureWidth() && height == core_.PictureHeight()
                            ? core_.CopyPicture(buffer)
                            : Scale(core_.Picture(), width, height, buffer);
    if (!copied) return E_FAIL;
    // The length covers the picture alone, without the padding of the buffer.
    sample->SetActualDataLength(static_cast<LONG>(bytes));
    sample->SetSyncPoint(TRUE);
    {
        std::lock_guard<std::mutex> lock(status_mutex_);
        // Counted before delivery, so a picture the receiver rejects is included, while one
        // decoded with no output connected is not.
        ++decoded_;
    }
    return out_->Deliver(sample.Get());
}

// ---- IH264VDecParam ------------------------------------------------------------------

HRESULT CH264DecoderFilter::PutWhileStopped(int32_t* field, int32_t value) {
    // Values are checked by the callers first, so a bad one gives E_INVALIDARG even while the
    // filter runs.
    if (State() != State_Stopped) return VFW_E_WRONG_STATE;
    std::lock_guard<std::mutex> lock(settings_mutex_);
    *field = value;
    return S_OK;
}

// The modes that are not offered keep these at 0.
HRESULT CH264DecoderFilter::get_DecErrorSkip(int32_t* value) { return ReadZero(value); }
// Nothing is stored, so 0 is accepted in any state, running included.
HRESULT CH264DecoderFilter::put_DecErrorSkip(int32_t value) { return value == 0 ? S_OK : E_INVALIDARG; }
HRESULT CH264DecoderFilter::get_PacketLossSkip(int32_t* value) { return ReadZero(value); }
HRESULT CH264DecoderFilter::put_PacketLossSkip(int32_t value) { return value == 0 ? S_OK : E_INVALIDARG; }
HRESULT CH264DecoderFilter::get_UseDXVA2(int32_t* value) { return ReadZero(value); }
HRESULT CH264DecoderFilter::put_UseDXVA2(int32_t value) { return value == 0 ? S_OK : E_INVALIDARG; }

HRESULT CH264DecoderFilter::get_OutputImageWidth(int32_t* value) { return Read(settings_mutex_, output_width_, value); }
HRESULT CH264DecoderFilter::put_OutputImageWidth(int32_t value) {
    // Sides must be even because 4:2:0 chroma has half the resolution each way. 0 is allowed and
    // returns the choice of size to OutputSize's other rules.
    return value < 0 || value > 8192 || (value & 1) ? E_INVALIDARG : PutWhileStopped(&output_width_, value);
}
HRESULT CH264DecoderFilter::get_OutputImageHeight(int32_t* value) {
    return Read(settings_mutex_, output_height_, value);
}
HRESULT CH264DecoderFilter::put_OutputImageHeight(int32_t value) {
    return value < 0 || value > 8192 || (value & 1) ? E_INVALIDARG : PutWhileStopped(&output_height_, value);
}
HRESULT CH264DecoderFilter::get_UpdateOutputImageSize(int32_t* value) {
    return Read(settings_mutex_, update_output_size_, value);
}
HRESULT CH264DecoderFilter::put_UpdateOutputImageSize(int32_t value) {
    return value != 0 && value != 1 ? E_INVALIDARG : PutWhileStopped(&update_output_size_, value);
}

// ---- IH264VDecProbe ----------------------------------------------------------------------

HRESULT CH264DecoderFilter::put_RateRefreshMs(int32_t ms) {
    if (ms < 1) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(settings_mutex_);
    // Unlike the output size, the rate options may change while the filter runs.
    refresh_ms_ = ms;
    return S_OK;
}
HRESULT CH264DecoderFilter::get_RateRefreshMs(int32_t* ms) { return Read(settings_mutex_, refresh_ms_, ms); }

HRESULT CH264DecoderFilter::put_RateWindowMs(int32_t ms) {
    if (ms < 1) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(settings_mutex_);
    window_ms_ = ms;
    // Set under the same lock as window_ms_, so two callers at once cannot leave the meter with a
    // different window from the one reported.
    core_.RateMeter().SetWindowMs(static_cast<uint32_t>(ms));
    return S_OK;
}
HRESULT CH264DecoderFilter::get_RateWindowMs(int32_t* ms) { return Read(settings_mutex_, window_ms_, ms); }

HRESULT CH264DecoderFilter::get_DecodedFrames(int32_t* count) { return Read(status_mutex_, decoded_, count); }
HRESULT CH264DecoderFilter::get_FailedUnits(int32_t* count) { return Read(status_mutex_, failed_, count); }

HRESULT CH264DecoderFilter::GetCurrentFrameRate(double* fps) {
    if (!fps) return E_POINTER;
    DWORD refreshMs;
    {
        // The interval is copied out and this lock released before the status lock is taken, so
        // the two are never nested and need no order.
        std::lock_guard<std::mutex> lock(settings_mutex_);
        refreshMs = static_cast<DWORD>(refresh_ms_);
    }
    std::lock_guard<std::mutex> lock(status_mutex_);
    const DWORD now = timeGetTime();
    // Between refreshes the last value is repeated: with an interval of 1000, a rate measured at
    // 5000 is still returned at 5400. The unsigned difference stays right when timeGetTime wraps:
    // from 4294967000 to 704 is 1000 ms.
    if (!has_reported_fps_ || now - reported_at_ms_ >= refreshMs) {
        reported_fps_ = core_.RateMeter().FramesPerSecond();
        reported_at_ms_ = now;
        has_reported_fps_ = true;
    }
    *fps = reported_fps_;
    return S_OK;
}

// ---- IH264VDecDebugStatus ------------------------------------------------------------------

HRESULT CH264DecoderFilter::GetStatus(int32_t* status, int32_t* received) {
    if (!status || !received) return E_POINTER;
    // Both values are read under one lock, so the status belongs to the last unit counted in
    // received.
    std::lock_guard<std::mutex> lock(status_mutex_);
    *status = last_status_;
    *received = received_;
    return S_OK;
}
