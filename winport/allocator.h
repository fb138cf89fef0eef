// Media samples and the allocator that pools them. A sample goes back to its
// allocator's pool on its last Release.
#pragma once

#include "winport/dshow.h"
#include "winport/media_type.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace winport {

class MemAllocator;

class MediaSample : public IMediaSample {
public:
    MediaSample(MemAllocator* allocator, LONG size, LONG align, LONG prefix);

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT GetPointer(BYTE** buffer) override;
    LONG GetSize() override;
    HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    HRESULT IsSyncPoint() override;
    HRESULT SetSyncPoint(BOOL sync) override;
    HRESULT IsPreroll() override;
    HRESULT SetPreroll(BOOL preroll) override;
    LONG GetActualDataLength() override;
    HRESULT SetActualDataLength(LONG length) override;
    HRESULT GetMediaType(AM_MEDIA_TYPE** type) override;
    HRESULT SetMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT IsDiscontinuity() override;
    HRESULT SetDiscontinuity(BOOL discontinuity) override;
    HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) override;
    HRESULT SetMediaTime(LONGLONG* start, LONGLONG* end) override;

private:
    friend class MemAllocator;
    // Fresh state for the next user of the buffer.
    void Recycle();

    MemAllocator* allocator_;
    std::atomic<ULONG> refs_{0};
    std::vector<BYTE> storage_;
    BYTE* data_;
    LONG size_;
    LONG actual_ = 0;
    bool has_time_ = false, has_stop_ = false;
    REFERENCE_TIME start_ = 0, end_ = 0;
    bool sync_ = false, preroll_ = false, discontinuity_ = false, has_media_time_ = false;
    LONGLONG media_start_ = 0, media_end_ = 0;
    MediaType type_;
    bool has_type_ = false;
};

// The longest GetBuffer waits for a free buffer before it answers
// VFW_E_TIMEOUT: a sample held downstream never blocks its source for good.
inline constexpr auto kBufferWait = std::chrono::milliseconds(1000);

class MemAllocator : public IMemAllocator, public UnknownImpl {
public:
    MemAllocator() = default;
    WINPORT_IUNKNOWN

    HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
    HRESULT GetProperties(ALLOCATOR_PROPERTIES* properties) override;
    HRESULT Commit() override;
    HRESULT Decommit() override;
    HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) override;
    HRESULT ReleaseBuffer(IMediaSample* sample) override;

protected:
    ~MemAllocator() override;
    void* GetInterface(REFIID iid) override;

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    ALLOCATOR_PROPERTIES props_{0, 0, 1, 0};
    bool has_props_ = false;
    bool committed_ = false;
    int outstanding_ = 0;
    std::vector<std::unique_ptr<MediaSample>> pool_;
    std::vector<MediaSample*> free_;
};

}  // namespace winport
