// The frame input source: a source filter whose output pin "Out" carries
// whatever the engine hands to IRenderSource::Deliver, one delivery per media
// sample, pushed downstream synchronously on the delivering thread. The
// encoder graph feeds it planar YUV 4:2:0 pictures, each decoder graph
// received H.264 units.
#pragma once

#include "winport/filter_base.h"

#include <atomic>
#include <mutex>

inline constexpr CLSID CLSID_RenderSource = {0x4886F45F, 0x3146, 0x4235, {0xB8, 0x95, 0x4A, 0x5D, 0x51, 0x23, 0xB7, 0x9C}};

struct IRenderSource : IUnknown {
    WINPORT_INTERFACE(IUnknown, {0x93719B04, 0xEC43, 0x4A4C, {0xBD, 0x73, 0x84, 0xC1, 0xF6, 0x5B, 0x0D, 0x6C}});
    // Slot 3: the picture size (biWidth, biHeight) and the largest delivery
    // (biSizeImage). Only while "Out" is unconnected.
    virtual HRESULT SetFrameFormat(const BITMAPINFOHEADER* format) = 0;
    // Slot 4: 1 = deliveries are uncompressed I420 pictures of the frame
    // format, 0 = H.264 units (the default). Only while "Out" is unconnected.
    virtual HRESULT SetUncompressed(int32_t uncompressed) = 0;
    // Slot 5: the frame format set last.
    virtual HRESULT GetFrameFormat(BITMAPINFOHEADER* format) = 0;
    // Slot 6: one delivery: 0 when the downstream filter took it.
    virtual HRESULT Deliver(const BYTE* data, int length) = 0;
};
inline constexpr IID IID_IRenderSource = IRenderSource::kIID;

class CRenderSource : public winport::FilterBase, public IRenderSource {
public:
    CRenderSource();
    WINPORT_IUNKNOWN

    HRESULT SetFrameFormat(const BITMAPINFOHEADER* format) override;
    HRESULT SetUncompressed(int32_t uncompressed) override;
    HRESULT GetFrameFormat(BITMAPINFOHEADER* format) override;
    // E_POINTER for null data, E_INVALIDARG for an empty delivery,
    // VFW_E_BUFFER_OVERFLOW for one longer than biSizeImage (or than the
    // picture size when uncompressed), VFW_E_WRONG_STATE unless running,
    // VFW_E_NOT_CONNECTED without a downstream filter; else the downstream
    // filter's answer.
    HRESULT Deliver(const BYTE* data, int length) override;

protected:
    void* GetInterface(REFIID iid) override;

private:
    class Out : public winport::OutputPin {
    public:
        explicit Out(CRenderSource* source) : OutputPin(source, L"Out"), owner_(source) {}
        HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override;
        HRESULT GetMediaType(int index, AM_MEDIA_TYPE* type) override;
        using OutputPin::Deliver;
        using OutputPin::GetDeliveryBuffer;
        // The connection's sample size, 0 while unconnected: kept so that a
        // delivery copies no type.
        LONG LargestDelivery() const { return largest_delivery_; }

    protected:
        HRESULT OnConnected() override;
        void OnDisconnecting() override;

    private:
        CRenderSource* owner_;
        std::atomic<LONG> largest_delivery_{0};
    };

    // The one type "Out" offers for the current format.
    winport::MediaType OfferedType();

    std::mutex format_mutex_;
    BITMAPINFOHEADER format_{};
    bool uncompressed_ = false;
    Out* out_;
    std::mutex deliver_mutex_;  // deliveries come one at a time
};
