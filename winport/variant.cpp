/*
 * Allocates, measures, copies and frees the string and variant records. A BSTR points past a byte
 * count at the start of its block, so SysFreeString and SysStringLen step back from the pointer to
 * reach it. The clear functions choose how to free by the type tag and then zero the record, which
 * makes a second clear harmless.
 */
#include "winport/variant.h"

#include <cstring>

// If OLECHAR takes 4 bytes, "abc" gets a block of 4 + 16 = 20 bytes with a prefix of 12: the
// terminator is allocated but not counted.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    // Length prefix, characters, terminator.
    auto* block = static_cast<uint8_t*>(CoTaskMemAlloc(sizeof(uint32_t) + (length + 1) * sizeof(OLECHAR)));
    if (!block) return nullptr;
    uint32_t bytes = length * sizeof(OLECHAR);
    std::memcpy(block, &bytes, sizeof(bytes));
    BSTR chars = reinterpret_cast<BSTR>(block + sizeof(uint32_t));
    // A null text gives a zeroed buffer of the asked length for the caller to fill.
    if (text) std::memcpy(chars, text, bytes);
    else std::memset(chars, 0, bytes);
    chars[length] = L'\0';
    return chars;
}

BSTR SysAllocString(const OLECHAR* text) {
    if (!text) return nullptr;
    return SysAllocStringLen(text, static_cast<UINT>(wcslen(text)));
}

void SysFreeString(BSTR text) {
    if (text) CoTaskMemFree(reinterpret_cast<uint8_t*>(text) - sizeof(uint32_t));
}

UINT SysStringLen(BSTR text) {
    if (!text) return 0;
    uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<uint8_t*>(text) - sizeof(uint32_t), sizeof(bytes));
    // The length comes from the prefix, so embedded null characters count, unlike with wcslen.
    return bytes / sizeof(OLECHAR);
}

void VariantInit(VARIANT* value) {
    std::memset(value, 0, sizeof(*value));
    value->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* value) {
    if (!value) return E_INVALIDARG;
    switch (value->vt) {
        case VT_EMPTY:
        case VT_I4:
        case VT_UI4:
        case VT_BOOL:
            break;
        case VT_BSTR:
            SysFreeString(value->bstrVal);
            break;
        default:
            // An unknown type is left untouched, so VariantCopy into such a destination fails
            // without changing it.
            return DISP_E_BADVARTYPE;
    }
    VariantInit(value);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* destination, const VARIANT* source) {
    if (!destination || !source) return E_INVALIDARG;
    // Clearing the destination first would free the source's own string here.
    if (destination == source) return S_OK;
    HRESULT hr = VariantClear(destination);
    if (FAILED(hr)) return hr;
    *destination = *source;
    // The assignment copied just the pointer. The destination needs its own string, or both
    // records would free the same block.
    if (source->vt == VT_BSTR && source->bstrVal) {
        destination->bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
        if (!destination->bstrVal) {
            // The tag still says VT_BSTR at this point; resetting it leaves a proper empty value
            // behind the error.
            VariantInit(destination);
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

void PropVariantInit(PROPVARIANT* value) { std::memset(value, 0, sizeof(*value)); }

HRESULT PropVariantClear(PROPVARIANT* value) {
    if (!value) return E_INVALIDARG;
    switch (value->vt) {
        case VT_LPWSTR:
            CoTaskMemFree(value->pwszVal);
            break;
        case VT_CLSID:
            CoTaskMemFree(value->puuid);
            break;
        case VT_BSTR:
            SysFreeString(value->bstrVal);
            break;
        // Unlike in VariantClear, a type without a case is no error: the record is simply zeroed.
        default:
            break;
    }
    PropVariantInit(value);
    return S_OK;
}

namespace winport {

HRESULT InitPropVariantFromString(const wchar_t* text, PROPVARIANT* value) {
    if (!text || !value) return E_INVALIDARG;
    // The old content is overwritten without being freed, so the caller clears a used value first.
    // Should the allocation fail, the value stays VT_EMPTY.
    PropVariantInit(value);
    size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
    auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
    if (!copy) return E_OUTOFMEMORY;
    std::memcpy(copy, text, bytes);
    value->vt = VT_LPWSTR;
    value->pwszVal = copy;
    return S_OK;
}

}  // namespace winport
