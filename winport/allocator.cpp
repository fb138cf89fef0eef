#include "winport/allocator.h"

#include <algorithm>

namespace winport {

// ---- MediaSample ----------------------------------------------------------------

MediaSample::MediaSample(MemAllocator* allocator, LONG size, LONG align, LONG prefix)
    : allocator_(allocator), storage_(static_cast<size_t>(size + prefix + align)), size_(size) {
    auto base = reinterpret_cast<uintptr_t>(storage_.data()) + static_cast<uintptr_t>(prefix);
    uintptr_t a = static_cast<uintptr_t>(align);
    data_ = reinterpret_cast<BYTE*>((base + a - 1) / a * a);
}

HRESULT MediaSample::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMediaSample) {
        AddRef();
        *object = static_cast<IMediaSample*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG MediaSample::AddRef() { return ++refs_; }

ULONG MediaSample::Release() {
    ULONG left = --refs_;
    if (left == 0) allocator_->ReleaseBuffer(this);
    return left;
}

void MediaSample::Recycle() {
    actual_ = 0;
    has_time_ = has_stop_ = false;
    sync_ = preroll_ = discontinuity_ = has_media_time_ = false;
    has_type_ = false;
}

HRESULT MediaSample::GetPointer(BYTE** buffer) {
    if (!buffer) return E_POINTER;
    *buffer = data_;
    return S_OK;
}

LONG MediaSample::GetSize() { return size_; }

HRESULT MediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
    if (!start || !end) return E_POINTER;
    if (!has_time_) return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = start_;
    *end = has_stop_ ? end_ : start_ + 1;
    return has_stop_ ? S_OK : VFW_S_NO_STOP_TIME;
}

HRESULT MediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
    has_time_ = start != nullptr;
    has_stop_ = start && end;
    if (start) start_ = *start;
    if (start && end) end_ = *end;
    return S_OK;
}

HRESULT MediaSample::IsSyncPoint() { return sync_ ? S_OK : S_FALSE; }
HRESULT MediaSample::SetSyncPoint(BOOL sync) { sync_ = sync != FALSE; return S_OK; }
HRESULT MediaSample::IsPreroll() { return preroll_ ? S_OK : S_FALSE; }
HRESULT MediaSample::SetPreroll(BOOL preroll) { preroll_ = preroll != FALSE; return S_OK; }
LONG MediaSample::GetActualDataLength() { return actual_; }

HRESULT MediaSample::SetActualDataLength(LONG length) {
    if (length < 0 || length > size_) return VFW_E_BUFFER_OVERFLOW;
    actual_ = length;
    return S_OK;
}

HRESULT MediaSample::GetMediaType(AM_MEDIA_TYPE** type) {
    if (!type) return E_POINTER;
    *type = nullptr;
    if (!has_type_) return S_FALSE;
    *type = CreateMediaTypeCopy(type_.Get());
    return *type ? S_OK : E_OUTOFMEMORY;
}

HRESULT MediaSample::SetMediaType(AM_MEDIA_TYPE* type) {
    has_type_ = type != nullptr;
    if (type) type_ = MediaType(*type);
    return S_OK;
}

HRESULT MediaSample::IsDiscontinuity() { return discontinuity_ ? S_OK : S_FALSE; }
HRESULT MediaSample::SetDiscontinuity(BOOL discontinuity) { discontinuity_ = discontinuity != FALSE; return S_OK; }

HRESULT MediaSample::GetMediaTime(LONGLONG* start, LONGLONG* end) {
    if (!start || !end) return E_POINTER;
    if (!has_media_time_) return VFW_E_MEDIA_TIME_NOT_SET;
    *start = media_start_;
    *end = media_end_;
    return S_OK;
}

HRESULT MediaSample::SetMediaTime(LONGLONG* start, LONGLONG* end) {
    has_media_time_ = start && end;
    if (has_media_time_) {
        media_start_ = *start;
        media_end_ = *end;
    }
    return S_OK;
}

// ---- MemAllocator ----------------------------------------------------------------

MemAllocator::~MemAllocator() = default;

void* MemAllocator::GetInterface(REFIID iid) {
    if (iid == IID_IUnknown) return static_cast<IMemAllocator*>(this);
    return OfferInterface<IMemAllocator>(this, iid);
}

HRESULT MemAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
    if (!request || !actual) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    if (committed_) return VFW_E_ALREADY_COMMITTED;
    if (outstanding_ > 0) return VFW_E_BUFFERS_OUTSTANDING;
    if (request->cbBuffer <= 0) return VFW_E_SIZENOTSET;
    props_.cBuffers = request->cBuffers > 0 ? request->cBuffers : 1;
    props_.cbBuffer = request->cbBuffer;
    props_.cbAlign = request->cbAlign > 0 ? request->cbAlign : 1;
    props_.cbPrefix = request->cbPrefix > 0 ? request->cbPrefix : 0;
    has_props_ = true;
    *actual = props_;
    return S_OK;
}

HRESULT MemAllocator::GetProperties(ALLOCATOR_PROPERTIES* properties) {
    if (!properties) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    *properties = props_;
    return S_OK;
}

HRESULT MemAllocator::Commit() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!has_props_) return VFW_E_SIZENOTSET;
    if (committed_) return S_OK;
    if (outstanding_ == 0) {
        pool_.clear();
        free_.clear();
        for (LONG i = 0; i < props_.cBuffers; ++i) {
            pool_.push_back(std::make_unique<MediaSample>(this, props_.cbBuffer, props_.cbAlign, props_.cbPrefix));
            free_.push_back(pool_.back().get());
        }
    }
    committed_ = true;
    return S_OK;
}

HRESULT MemAllocator::Decommit() {
    std::lock_guard<std::mutex> lock(mutex_);
    committed_ = false;
    freed_.notify_all();
    return S_OK;
}

HRESULT MemAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) {
    if (!sample) return E_POINTER;
    *sample = nullptr;
    std::unique_lock<std::mutex> lock(mutex_);
    const auto wait = flags & AM_GBF_NOWAIT ? std::chrono::milliseconds(0) : kBufferWait;
    freed_.wait_for(lock, wait, [this] { return !committed_ || !free_.empty(); });
    if (!committed_) return VFW_E_NOT_COMMITTED;
    if (free_.empty()) return VFW_E_TIMEOUT;
    MediaSample* s = free_.back();
    free_.pop_back();
    ++outstanding_;
    lock.unlock();
    AddRef();  // a sample out keeps its allocator
    s->Recycle();
    s->refs_ = 1;
    if (start) s->SetTime(start, end);
    *sample = s;
    return S_OK;
}

HRESULT MemAllocator::ReleaseBuffer(IMediaSample* sample) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(static_cast<MediaSample*>(sample));
        --outstanding_;
        freed_.notify_one();
    }
    Release();
    return S_OK;
}

}  // namespace winport
