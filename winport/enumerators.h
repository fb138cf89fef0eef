// The enumerators that filters and graphs hand out: each works on a snapshot
// taken when it was made, holding a reference on every object in it.
#pragma once

#include "winport/dshow.h"
#include "winport/media_type.h"

#include <vector>

namespace winport {

// Snapshot enumerator over interface pointers of type I, behind enumerator
// interface E (IEnumPins, IEnumFilters, IEnumMoniker).
template <class E, class I>
class PointerEnumerator : public E, public UnknownImpl {
public:
    explicit PointerEnumerator(std::vector<ComPtr<I>> items, size_t position = 0)
        : items_(std::move(items)), position_(position) {}
    WINPORT_IUNKNOWN

    HRESULT Next(ULONG count, I** out, ULONG* fetched) override {
        if (!out || (count > 1 && !fetched)) return E_POINTER;
        ULONG n = 0;
        while (n < count && position_ < items_.size()) {
            out[n] = items_[position_++].Get();
            out[n]->AddRef();
            ++n;
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        position_ += count;
        if (position_ > items_.size()) {
            position_ = items_.size();
            return S_FALSE;
        }
        return S_OK;
    }
    HRESULT Reset() override {
        position_ = 0;
        return S_OK;
    }
    HRESULT Clone(E** copy) override {
        if (!copy) return E_POINTER;
        *copy = new PointerEnumerator(items_, position_);
        return S_OK;
    }

protected:
    void* GetInterface(REFIID iid) override {
        if (iid == IID_IUnknown) return static_cast<E*>(this);
        return OfferInterface<E>(this, iid);
    }

private:
    std::vector<ComPtr<I>> items_;
    size_t position_;
};

class MediaTypeEnumerator : public IEnumMediaTypes, public UnknownImpl {
public:
    explicit MediaTypeEnumerator(std::vector<MediaType> types, size_t position = 0);
    WINPORT_IUNKNOWN

    HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
    HRESULT Skip(ULONG count) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumMediaTypes** copy) override;

protected:
    void* GetInterface(REFIID iid) override;

private:
    std::vector<MediaType> types_;
    size_t position_;
};

}  // namespace winport
