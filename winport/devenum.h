// Device enumeration: the system device enumerator hands out one moniker per
// device of a category; a moniker binds to the device's property bag
// ("FriendlyName", "DevicePath", "Description") and to its filter.
#pragma once

#include "winport/dshow.h"

struct IStream;
struct FILETIME;
union ULARGE_INTEGER;
struct IErrorLog;

struct IEnumMoniker : IUnknown {
    WINPORT_INTERFACE(IUnknown, {0x00000102, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}});
    virtual HRESULT Next(ULONG count, IMoniker** monikers, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumMoniker** copy) = 0;
};

struct ICreateDevEnum : IUnknown {
    WINPORT_INTERFACE(IUnknown, {0x29840822, 0x5B84, 0x11D0, {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}});
    // S_FALSE with a null enumerator when the category holds no device.
    virtual HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** monikers, DWORD flags) = 0;
};

struct IPersistStream : IPersist {
    WINPORT_INTERFACE(IPersist, {0x00000109, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}});
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(IStream* stream) = 0;
    virtual HRESULT Save(IStream* stream, BOOL clearDirty) = 0;
    virtual HRESULT GetSizeMax(ULARGE_INTEGER* size) = 0;
};

struct IMoniker : IPersistStream {
    WINPORT_INTERFACE(IPersistStream, {0x0000000F, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}});
    // Makes a new filter object of the device (IBaseFilter).
    virtual HRESULT BindToObject(IBindCtx* context, IMoniker* left, REFIID iid, void** object) = 0;
    // The device's property bag (IPropertyBag).
    virtual HRESULT BindToStorage(IBindCtx* context, IMoniker* left, REFIID iid, void** object) = 0;
    virtual HRESULT Reduce(IBindCtx* context, DWORD howFar, IMoniker** left, IMoniker** reduced) = 0;
    virtual HRESULT ComposeWith(IMoniker* right, BOOL onlyIfNotGeneric, IMoniker** composite) = 0;
    virtual HRESULT Enum(BOOL forward, IEnumMoniker** monikers) = 0;
    virtual HRESULT IsEqual(IMoniker* other) = 0;
    virtual HRESULT Hash(DWORD* hash) = 0;
    virtual HRESULT IsRunning(IBindCtx* context, IMoniker* left, IMoniker* newlyRunning) = 0;
    virtual HRESULT GetTimeOfLastChange(IBindCtx* context, IMoniker* left, FILETIME* time) = 0;
    virtual HRESULT Inverse(IMoniker** inverse) = 0;
    virtual HRESULT CommonPrefixWith(IMoniker* other, IMoniker** prefix) = 0;
    virtual HRESULT RelativePathTo(IMoniker* other, IMoniker** path) = 0;
    virtual HRESULT GetDisplayName(IBindCtx* context, IMoniker* left, LPOLESTR* name) = 0;
    virtual HRESULT ParseDisplayName(IBindCtx* context, IMoniker* left, LPOLESTR name, ULONG* eaten,
                                     IMoniker** out) = 0;
    virtual HRESULT IsSystemMoniker(DWORD* kind) = 0;
};

struct IPropertyBag : IUnknown {
    WINPORT_INTERFACE(IUnknown, {0x55272A00, 0x42CB, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}});
    // Reads a property as VT_BSTR (or the type asked for in value->vt when it
    // is not VT_EMPTY); E_FAIL when the device has no such property.
    virtual HRESULT Read(LPCOLESTR name, VARIANT* value, IErrorLog* errorLog) = 0;
    virtual HRESULT Write(LPCOLESTR name, VARIANT* value) = 0;
};

inline constexpr GUID IID_IEnumMoniker = IEnumMoniker::kIID;
inline constexpr GUID IID_ICreateDevEnum = ICreateDevEnum::kIID;
inline constexpr GUID IID_IPersistStream = IPersistStream::kIID;
inline constexpr GUID IID_IMoniker = IMoniker::kIID;
inline constexpr GUID IID_IPropertyBag = IPropertyBag::kIID;
