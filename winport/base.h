// Fixed-width platform types, GUIDs and status codes that the engine code is
// written against. Sizes follow the platform's own: DWORD 32 bits, LONG 32 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
// An integer and not a bool, so values other than 0 and 1 can arrive; compare with FALSE rather
// than with TRUE.
typedef int32_t BOOL;
typedef int32_t INT;
typedef uint32_t UINT;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
// Counts 100 ns units in DirectShow, so one second is 10000000.
typedef int64_t REFERENCE_TIME;
typedef int32_t HRESULT;
// Takes the compiler's own wchar_t, whose size differs between platforms: 2 bytes on Windows, 4 on
// Linux.
typedef wchar_t WCHAR;
typedef const wchar_t* LPCWSTR;
typedef wchar_t* LPWSTR;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef void* LPVOID;
typedef void* HANDLE;
typedef uintptr_t UINT_PTR;
typedef uintptr_t DWORD_PTR;
typedef intptr_t INT_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;

// Opaque window handle: the value is only meaningful to winport's user layer.
struct HWND__;
// A pointer to its own undefined struct, so the compiler rejects an HINSTANCE passed where a
// window is expected.
typedef HWND__* HWND;
struct HINSTANCE__;
typedef HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Both views share the same 8 bytes. With LowPart first, the halves match QuadPart on a
// little-endian machine: 4294967298 reads as HighPart 1 and LowPart 2.
union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

struct SIZE {
    LONG cx;
    LONG cy;
};

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

inline bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// Only the sign counts, so S_FALSE, which is 1, passes as success. Code that needs a plain S_OK
// must compare with it.
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define HRESULT_CODE(c) ((HRESULT)(c))

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
// The error codes have the top bit set, and the cast to a signed 32-bit type makes them negative,
// which is what FAILED tests.
inline constexpr HRESULT E_NOTIMPL = (HRESULT)0x80004001u;
inline constexpr HRESULT E_NOINTERFACE = (HRESULT)0x80004002u;
inline constexpr HRESULT E_POINTER = (HRESULT)0x80004003u;
inline constexpr HRESULT E_ABORT = (HRESULT)0x80004004u;
inline constexpr HRESULT E_FAIL = (HRESULT)0x80004005u;
inline constexpr HRESULT E_UNEXPECTED = (HRESULT)0x8000FFFFu;
inline constexpr HRESULT E_ACCESSDENIED = (HRESULT)0x80070005u;
inline constexpr HRESULT E_HANDLE = (HRESULT)0x80070006u;
inline constexpr HRESULT E_OUTOFMEMORY = (HRESULT)0x8007000Eu;
inline constexpr HRESULT E_INVALIDARG = (HRESULT)0x80070057u;
