// BSTR, VARIANT and PROPVARIANT: the string and value records that property
// bags and property stores hand out.
#pragma once

#include "winport/com.h"

// A length-prefixed wide string: the 32-bit byte length sits just before the
// characters, which are always terminated.
typedef OLECHAR* BSTR;

BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
// Characters, not counting the terminator; 0 for null.
UINT SysStringLen(BSTR text);

typedef uint16_t VARTYPE;
inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_LPWSTR = 31;
inline constexpr VARTYPE VT_CLSID = 72;

inline constexpr HRESULT DISP_E_BADVARTYPE = (HRESULT)0x80020008u;
inline constexpr HRESULT DISP_E_TYPEMISMATCH = (HRESULT)0x80020005u;

typedef int16_t VARIANT_BOOL;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        LONG lVal;
        ULONG ulVal;
        VARIANT_BOOL boolVal;
        BSTR bstrVal;
        IUnknown* punkVal;
    };
};

void VariantInit(VARIANT* value);
// Frees what the value owns (a BSTR) and leaves it VT_EMPTY.
// DISP_E_BADVARTYPE for a type this stand-in does not know.
HRESULT VariantClear(VARIANT* value);
HRESULT VariantCopy(VARIANT* destination, const VARIANT* source);

struct PROPVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG hVal;
        LONG lVal;
        ULONG ulVal;
        LPWSTR pwszVal;  // VT_LPWSTR, from the task allocator
        CLSID* puuid;    // VT_CLSID, from the task allocator
        BSTR bstrVal;
    };
};

void PropVariantInit(PROPVARIANT* value);
// Frees what the value owns and leaves it VT_EMPTY.
HRESULT PropVariantClear(PROPVARIANT* value);

namespace winport {

// A VT_LPWSTR value holding a task-allocator copy of text (for property stores).
HRESULT InitPropVariantFromString(const wchar_t* text, PROPVARIANT* value);

}  // namespace winport
