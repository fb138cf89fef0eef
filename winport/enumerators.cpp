/*
 * Walks a private copy of a list of media types, so later changes to the source list do not show.
 * The calls share one position, which stays between 0 and the list's size, and a clone starts at
 * its maker's position.
 */
#include "winport/enumerators.h"

namespace winport {

MediaTypeEnumerator::MediaTypeEnumerator(std::vector<MediaType> types, size_t position)
    : types_(std::move(types)), position_(position) {}

void* MediaTypeEnumerator::GetInterface(REFIID iid) {
    if (iid == IID_IUnknown) return static_cast<IEnumMediaTypes*>(this);
    return OfferInterface<IEnumMediaTypes>(this, iid);
}

HRESULT MediaTypeEnumerator::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
    if (!types || (count > 1 && !fetched)) return E_POINTER;
    ULONG n = 0;
    while (n < count && position_ < types_.size()) {
        // Each copy is the caller's to free. The position moves only after a copy succeeded, so a
        // type whose copy failed comes first next time.
        types[n] = CreateMediaTypeCopy(types_[position_].Get());
        if (!types[n]) break;
        ++position_;
        ++n;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
}

HRESULT MediaTypeEnumerator::Skip(ULONG count) {
    position_ += count;
    if (position_ > types_.size()) {
        position_ = types_.size();
        return S_FALSE;
    }
    return S_OK;
}

HRESULT MediaTypeEnumerator::Reset() {
    position_ = 0;
    return S_OK;
}

HRESULT MediaTypeEnumerator::Clone(IEnumMediaTypes** copy) {
    if (!copy) return E_POINTER;
    *copy = new MediaTypeEnumerator(types_, position_);
    return S_OK;
}

}  // namespace winport
