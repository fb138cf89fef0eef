/*
 * Delivers a simulated camera's pictures through one output pin and answers the format and
 * frame-rate queries about it. The filter passes its CameraFrames to the pin, which starts them
 * before the base pin streams, asks them for a picture in FillSample and stops them last. A type
 * belongs to the camera when it matches a capability in subtype and size; its frame interval is
 * settled separately, by clamping. The format that SetFormat stores is shared with GetMediaType
 * and GetFormat under format_mutex_, while streaming works from the connected type.
 */
#include "winport/sim/camera_filter.h"

#include "winport/kernel.h"
#include "winport/sim/faults.h"
#include "winport/sim/mjpeg_encoder.h"
#include "winport/sim/picture_file.h"
#include "winport/sim/test_pattern.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace winport::sim {

// Intervals are in 100 ns units, so the smallest is the fastest: an own interval of 333333 with
// the list 666666, 166667 gives 166667. An empty list leaves the capability's own interval.
REFERENCE_TIME FastestInterval(const CameraCapability& capability) {
    REFERENCE_TIME fastest = capability.frameInterval;
    for (LONGLONG interval : capability.frameRateIntervals) fastest = std::min<REFERENCE_TIME>(fastest, interval);
    return fastest;
}

namespace {

MediaType CapabilityType(const CameraCapability& cap) {
    return MakeVideoType(cap.subtype, cap.width, cap.height, cap.frameInterval);
}

// The moving test pattern of a camera of the world, or the pictures of the
// file its capability names, for as long as the camera stays in it.
class PatternFrames : public CameraFrames {
public:
    explicit PatternFrames(const Camera& camera) : camera_(camera), present_(AttachToCamera(camera)) {}
    bool Present() override { return *present_; }
    HRESULT Start(const AM_MEDIA_TYPE& type, REFERENCE_TIME) override {
        const VIDEOINFOHEADER* vih = VideoInfo(type);
        // An empty name means the test pattern: Start then succeeds without opening pictures_, and
        // Fill goes by that.
        const std::string file = vih ? PictureFileOf(type.subtype, vih->bmiHeader.biWidth, vih->bmiHeader.biHeight) : "";
        if (file.empty()) return S_OK;
        std::string error;
        if (pictures_.Open(file, vih->bmiHeader.biWidth, std::abs(vih->bmiHeader.biHeight), &error)) return S_OK;
        OutputDebugStringA(("[sim] camera picture file '" + file + "' " + error + "\n").c_str());
        return E_FAIL;
    }
    void Stop() override { pictures_.Close(); }
    HRESULT Fill(IMediaSample* sample, const AM_MEDIA_TYPE& type, int64_t index) override {
        const VIDEOINFOHEADER* vih = VideoInfo(type);
        LONG width = vih->bmiHeader.biWidth, height = vih->bmiHeader.biHeight;
        BYTE* buffer = nullptr;
        sample->GetPointer(&buffer);
        auto capacity = static_cast<size_t>(sample->GetSize());
        // No picture is an error only while a file is open; with none open it selects the test
        // pattern below.
        const bool fromFile = pictures_.Read(index, &file_picture_);
        if (pictures_.IsOpen() && !fromFile) {
            // A file cut short or unreadable ends the stream, as a failing device does.
            OutputDebugStringA("[sim] camera picture file cannot be read\n");
            return E_FAIL;
        }
        if (type.subtype == MEDIASUBTYPE_MJPG) {
            // The encoder's input rows are packed without padding: 638 pixels take 1914 bytes, not
            // the 1916 of a DIB row.
            const auto stride = static_cast<ptrdiff_t>(width) * 3;
            picture_.resize(static_cast<size_t>(stride * height));
            if (fromFile) I420ToBgr(file_picture_.data(), width, height, picture_.data(), stride);
            else DrawTestPatternBgr(width, height, index, picture_.data(), stride);
            size_t bytes = jpeg_.Encode(picture_.data(), width, height, stride, buffer, capacity);
            return bytes ? sample->SetActualDataLength(static_cast<LONG>(bytes)) : VFW_E_BUFFER_OVERFLOW;
        }
        bool drawn = fromFile ? ConvertI420(file_picture_.data(), width, height, type.subtype, buffer, capacity)
                              : DrawTestPattern(type.subtype, width, height, index, buffer, capacity);
        if (!drawn) return VFW_E_BUFFER_OVERFLOW;
        return sample->SetActualDataLength(static_cast<LONG>(ImageBytes(type.subtype, width, height)));
    }

private:
    std::string PictureFileOf(const GUID& subtype, LONG width, LONG height) const {
        // The first match counts, so capabilities that differ only in their intervals share the
        // first one's file.
        for (const CameraCapability& cap : camera_.capabilities)
            if (cap.subtype == subtype && cap.width == width && cap.height == std::abs(height)) return cap.pictureFile;
        return {};
    }

    const Camera camera_;
    const CameraPresence present_;
    // Streaming thread only (Start and Stop run while it does not): the
    // picture a JPEG is made from, its encoder, and the file's pictures.
    std::vector<BYTE> picture_;
    MjpegEncoder jpeg_;
    PictureFile pictures_;
    std::vector<BYTE> file_picture_;
};

}  // namespace

// ---- the filter -------------------------------------------------------------------

CameraFilter::CameraFilter(const Camera& camera, std::unique_ptr<CameraFrames> frames)
    : FilterBase(CLSID_SimCamera), camera_(camera) {
    if (!frames) frames = std::make_unique<PatternFrames>(camera);
    auto pin = std::make_unique<CapturePin>(this, camera, std::move(frames));
    pin_ = pin.get();
    AddPin(std::move(pin));
}

void* CameraFilter::GetInterface(REFIID iid) {
    // Without video control the query goes straight to the base, so IAMVideoControl is not offered
    // here although the class implements it.
    if (camera_.hasVideoControl)
        if (void* p = OfferInterface<IAMVideoControl>(this, iid)) return p;
    return FilterBase::GetInterface(iid);
}

HRESULT CameraFilter::GetCaps(IPin* pin, LONG* flags) {
    if (!flags) return E_POINTER;
    if (pin != static_cast<IPin*>(pin_)) return E_INVALIDARG;
    *flags = 0;  // no flip, no trigger
    return S_OK;
}

HRESULT CameraFilter::SetMode(IPin* pin, LONG mode) {
    if (pin != static_cast<IPin*>(pin_) || mode != 0) return E_INVALIDARG;
    return S_OK;
}

HRESULT CameraFilter::GetMode(IPin* pin, LONG* mode) {
    if (!mode) return E_POINTER;
    if (pin != static_cast<IPin*>(pin_)) return E_INVALIDARG;
    *mode = 0;
    return S_OK;
}

HRESULT CameraFilter::GetCurrentActualFrameRate(IPin* pin, LONGLONG* interval) {
    if (!interval) return E_POINTER;
    if (pin != static_cast<IPin*>(pin_)) return E_INVALIDARG;
    // The answer is the clamped streaming interval, which can differ from the AvgTimePerFrame in
    // the connected type.
    MediaType connected = pin_->ConnectedType();
    if (connected.IsEmpty()) return VFW_E_NOT_CONNECTED;
    *interval = pin_->StreamingInterval(connected.Get());
    return S_OK;
}

HRESULT CameraFilter::GetMaxAvailableFrameRate(IPin* pin, LONG index, SIZE dimensions, LONGLONG* interval) {
    if (!interval) return E_POINTER;
    if (pin != static_cast<IPin*>(pin_) || index < 0 || static_cast<size_t>(index) >= camera_.capabilities.size())
        return E_INVALIDARG;
    const CameraCapability& cap = camera_.capabilities[static_cast<size_t>(index)];
    if (dimensions.cx != cap.width || dimensions.cy != cap.height) return E_INVALIDARG;
    *interval = FastestInterval(cap);
    return S_OK;
}

HRESULT CameraFilter::GetFrameRateList(IPin* pin, LONG index, SIZE dimensions, LONG* count, LONGLONG** intervals) {
    if (!count) return E_POINTER;
    // An armed failure leaves before count or intervals is written; an armed success code is held
    // back until the StepResult at the end.
    HRESULT injected = InjectedResult("IAMVideoControl::GetFrameRateList");
    if (FAILED(injected)) return injected;
    if (pin != static_cast<IPin*>(pin_) || index < 0 || static_cast<size_t>(index) >= camera_.capabilities.size())
        return E_INVALIDARG;
    const CameraCapability& cap = camera_.capabilities[static_cast<size_t>(index)];
    if (dimensions.cx != cap.width || dimensions.cy != cap.height) return E_INVALIDARG;
    *count = static_cast<LONG>(cap.frameRateIntervals.size());
    // A null intervals asks for the count alone. With an empty list the call still succeeds, with
    // a count of 0 and a null array.
    if (intervals) {
        *intervals = nullptr;
        if (*count > 0) {
            // The array comes from CoTaskMemAlloc and becomes the caller's to free; three
            // intervals take 24 bytes.
            size_t bytes = cap.frameRateIntervals.size() * sizeof(LONGLONG);
            *intervals = static_cast<LONGLONG*>(CoTaskMemAlloc(bytes));
            if (!*intervals) return E_OUTOFMEMORY;
            std::memcpy(*intervals, cap.frameRateIntervals.data(), bytes);
        }
    }
    return StepResult(injected, S_OK);
}

// ---- the capture pin ------------------------------------------------------------------

CameraFilter::CapturePin::CapturePin(CameraFilter* filter, const Camera& camera, std::unique_ptr<CameraFrames> frames)
    : PushPin(filter, L"Capture"), camera_(camera), frames_(std::move(frames)) {
    SetCategory(PIN_CATEGORY_CAPTURE);
}

void* CameraFilter::CapturePin::GetPinInterface(REFIID iid) {
    if (void* p = OfferInterface<IAMStreamConfig>(this, iid)) return p;
    return PushPin::GetPinInterface(iid);
}

// Finds the first capability with the type's subtype and size; a type that is not video or has no
// VIDEOINFOHEADER gets -1. The frame interval plays no part, so 640x480 at any rate falls in the
// same entry. The height is compared with its sign: -480 does not match a capability of 480.
int CameraFilter::CapturePin::CapabilityOf(const AM_MEDIA_TYPE& type) const {
    const VIDEOINFOHEADER* vih = VideoInfo(type);
    if (type.majortype != MEDIATYPE_Video || !vih) return -1;
    for (size_t i = 0; i < camera_.capabilities.size(); ++i) {
        const CameraCapability& cap = camera_.capabilities[i];
        if (cap.subtype == type.subtype && cap.width == vih->bmiHeader.biWidth && cap.height == vih->bmiHeader.biHeight)
            return static_cast<int>(i);
    }
    return -1;
}

// Turns the interval a type asks for into one within the capability's range. With a fastest
// interval of 333333, a request of 166667 becomes 333333, 20000000 becomes 10000000 and 500000
// stays; zero or less means the capability's own interval. A type outside the list gets one
// second. std::clamp needs its bounds in order, so a capability's fastest interval must not exceed
// 10000000.
REFERENCE_TIME CameraFilter::CapturePin::StreamingInterval(const AM_MEDIA_TYPE& type) const {
    int index = CapabilityOf(type);
    if (index < 0) return 10000000;
    const CameraCapability& cap = camera_.capabilities[static_cast<size_t>(index)];
    REFERENCE_TIME asked = VideoInfo(type)->AvgTimePerFrame;
    if (asked <= 0) asked = cap.frameInterval;
    return std::clamp<REFERENCE_TIME>(asked, FastestInterval(cap), 10000000);
}

HRESULT CameraFilter::CapturePin::CheckMediaType(const AM_MEDIA_TYPE& type) {
    return CapabilityOf(type) < 0 ? VFW_E_TYPE_NOT_ACCEPTED : S_OK;
}

HRESULT CameraFilter::CapturePin::StartStreaming(REFERENCE_TIME start) {
    if (!frames_->Present()) return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    MediaType type = ConnectedType();
    HRESULT hr = frames_->Start(type.Get(), StreamingInterval(type.Get()));
    if (FAILED(hr)) return hr;
    hr = PushPin::StartStreaming(start);
    // Undoes the Start above, so that a picture file is not left open by a stream that never
    // began.
    if (FAILED(hr)) frames_->Stop();
    return hr;
}

void CameraFilter::CapturePin::StopStreaming() {
    // The base goes first because the frames may be stopped only when no Fill runs; the other
    // order could close the picture file under a Fill in progress.
    PushPin::StopStreaming();
    frames_->Stop();
}

HRESULT CameraFilter::CapturePin::GetMediaType(int index, AM_MEDIA_TYPE* type) {
    // SetFormat may replace format_ from another thread while types are being enumerated, so the
    // test and the copy stay under one lock.
    std::lock_guard<std::mutex> lock(format_mutex_);
    if (!format_.IsEmpty()) return index == 0 ? CopyMediaType(type, format_.Get()) : VFW_S_NO_MORE_ITEMS;
    if (index < 0 || static_cast<size_t>(index) >= camera_.capabilities.size()) return VFW_S_NO_MORE_ITEMS;
    return CopyMediaType(type, CapabilityType(camera_.capabilities[static_cast<size_t>(index)]).Get());
}

HRESULT CameraFilter::CapturePin::SetFormat(AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    HRESULT injected = InjectedResult("IAMStreamConfig::SetFormat");
    if (FAILED(injected)) return injected;
    if (filter_->State() != State_Stopped) return VFW_E_NOT_STOPPED;
    if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
    if (CapabilityOf(*type) < 0) return VFW_E_INVALIDMEDIATYPE;
    std::lock_guard<std::mutex> lock(format_mutex_);
    // The interval is stored as asked; StreamingInterval brings it into range when the stream uses
    // it.
    format_ = MediaType(*type);
    return StepResult(injected, S_OK);
}

// Answers the connected type, else the format set, else the first capability; VFW_E_NOT_CONNECTED
// is left for a camera without capabilities. The copy belongs to the caller, and *type is null on
// every failure past the pointer check.
HRESULT CameraFilter::CapturePin::GetFormat(AM_MEDIA_TYPE** type) {
    if (!type) return E_POINTER;
    *type = nullptr;
    HRESULT injected = InjectedResult("IAMStreamConfig::GetFormat");
    if (FAILED(injected)) return injected;
    MediaType current = ConnectedType();
    if (current.IsEmpty()) {
        std::lock_guard<std::mutex> lock(format_mutex_);
        current = format_;
    }
    if (current.IsEmpty() && !camera_.capabilities.empty()) current = CapabilityType(camera_.capabilities[0]);
    if (current.IsEmpty()) return VFW_E_NOT_CONNECTED;
    *type = CreateMediaTypeCopy(current.Get());
    return *type ? StepResult(injected, S_OK) : E_OUTOFMEMORY;
}

HRESULT CameraFilter::CapturePin::GetNumberOfCapabilities(int* count, int* capsBytes) {
    if (!count || !capsBytes) return E_POINTER;
    HRESULT injected = InjectedResult("IAMStreamConfig::GetNumberOfCapabilities");
    if (FAILED(injected)) return injected;
    *count = static_cast<int>(camera_.capabilities.size());
    *capsBytes = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return StepResult(injected, S_OK);
}

HRESULT CameraFilter::CapturePin::GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) {
    if (!type || !caps) return E_POINTER;
    *type = nullptr;
    HRESULT injected = InjectedResult("IAMStreamConfig::GetStreamCaps");
    if (FAILED(injected)) return injected;
    if (index < 0) return E_INVALIDARG;
    // Running past the end is S_FALSE rather than an error, so a caller can count up until it sees
    // it; *type stays null.
    if (static_cast<size_t>(index) >= camera_.capabilities.size()) return S_FALSE;
    const CameraCapability& cap = camera_.capabilities[static_cast<size_t>(index)];
    *type = CreateMediaTypeCopy(CapabilityType(cap).Get());
    if (!*type) return E_OUTOFMEMORY;
    VIDEO_STREAM_CONFIG_CAPS c{};
    c.guid = FORMAT_VideoInfo;
    c.InputSize = c.MinCroppingSize = c.MaxCroppingSize = c.MinOutputSize = c.MaxOutputSize = {cap.width, cap.height};
    c.CropGranularityX = c.CropGranularityY = c.CropAlignX = c.CropAlignY = 1;
    c.OutputGranularityX = c.OutputGranularityY = 1;
    c.MinFrameInterval = FastestInterval(cap);
    c.MaxFrameInterval = 10000000;
    LONGLONG bits = static_cast<LONGLONG>(ImageBytes(cap.subtype, cap.width, cap.height)) * 8;
    // Multiplying first, in 64 bits, keeps the precision: a picture of 614400 bytes is 4915200
    // bits, and an interval of 333333 makes that 147456147 bits per second.
    c.MaxBitsPerSecond = static_cast<LONG>(bits * 10000000 / c.MinFrameInterval);
    c.MinBitsPerSecond = static_cast<LONG>(bits);
    std::memcpy(caps, &c, sizeof(c));
    return StepResult(injected, S_OK);
}

REFERENCE_TIME CameraFilter::CapturePin::SampleInterval() {
    // The source has the last word on pacing: it may ask to be called more often than a picture is
    // due and answer kSkipSample in between.
    return frames_->Pacing(StreamingInterval(ConnectedType().Get()));
}

HRESULT CameraFilter::CapturePin::FillSample(IMediaSample* sample, int64_t index) {
    const HRESULT lost = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    MediaType type = ConnectedType();
    // Starting from lost gives a camera already gone and one whose source reports the loss during
    // Fill the same way out below.
    HRESULT hr = lost;
    if (frames_->Present()) {
        if (!VideoInfo(type.Get())) return VFW_E_NOT_CONNECTED;
        hr = frames_->Fill(sample, type.Get(), index);
    }
    if (hr == lost) {
        // Unplugged: the graph hears of it and the stream ends without more frames.
        auto* device = static_cast<IUnknown*>(static_cast<IBaseFilter*>(filter_));
        // The event names the device by the filter's IUnknown, reached through IBaseFilter because
        // the filter has more than one IUnknown base; the 0 reports a removal.
        filter_->NotifyEvent(EC_DEVICE_LOST, reinterpret_cast<LONG_PTR>(device), 0);
        return lost;
    }
    // Tested against S_OK, not with FAILED, so that a skipped picture also leaves without a time
    // stamp.
    if (hr != S_OK) return hr;
    REFERENCE_TIME start = 0, end = 0;
    if (sample->GetTime(&start, &end) == VFW_E_SAMPLE_TIME_NOT_SET) {  // pictures that bring no time of their own
        REFERENCE_TIME interval = StreamingInterval(type.Get());
        // Times are worked out from the index, not added up: picture 3 at an interval of 333333
        // runs from 999999 to 1333332, where picture 4 starts.
        start = index * interval;
        end = start + interval;
        sample->SetTime(&start, &end);
    }
    sample->SetSyncPoint(TRUE);
    return S_OK;
}

}  // namespace winport::sim
