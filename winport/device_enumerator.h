// The system device enumerator (CLSID_SystemDeviceEnum) over the simulated
// world: video input devices are the sim cameras (the Video4Linux2 cameras
// under the system world), audio input devices the sim microphones. A moniker binds to a property bag ("FriendlyName",
// "DevicePath", "Description" as the device has them) and to a new capture
// filter of its device.
#pragma once

#include "winport/devenum.h"

#include <functional>
#include <map>
#include <string>

namespace winport {

class DeviceEnumerator : public ICreateDevEnum, public UnknownImpl {
public:
    WINPORT_IUNKNOWN
    HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** monikers, DWORD flags) override;

protected:
    void* GetInterface(REFIID iid) override;
};

class PropertyBag : public IPropertyBag, public UnknownImpl {
public:
    explicit PropertyBag(std::map<std::wstring, std::wstring> properties);
    WINPORT_IUNKNOWN
    HRESULT Read(LPCOLESTR name, VARIANT* value, IErrorLog* errorLog) override;
    HRESULT Write(LPCOLESTR name, VARIANT* value) override;

protected:
    void* GetInterface(REFIID iid) override;

private:
    const std::map<std::wstring, std::wstring> properties_;
};

class DeviceMoniker : public IMoniker, public UnknownImpl {
public:
    // Makes the device's filter and queries it for iid.
    using Binder = std::function<HRESULT(REFIID iid, void** object)>;
    DeviceMoniker(std::map<std::wstring, std::wstring> properties, Binder binder);
    WINPORT_IUNKNOWN

    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT IsDirty() override;
    HRESULT Load(IStream* stream) override;
    HRESULT Save(IStream* stream, BOOL clearDirty) override;
    HRESULT GetSizeMax(ULARGE_INTEGER* size) override;
    HRESULT BindToObject(IBindCtx* context, IMoniker* left, REFIID iid, void** object) override;
    HRESULT BindToStorage(IBindCtx* context, IMoniker* left, REFIID iid, void** object) override;
    HRESULT Reduce(IBindCtx* context, DWORD howFar, IMoniker** left, IMoniker** reduced) override;
    HRESULT ComposeWith(IMoniker* right, BOOL onlyIfNotGeneric, IMoniker** composite) override;
    HRESULT Enum(BOOL forward, IEnumMoniker** monikers) override;
    HRESULT IsEqual(IMoniker* other) override;
    HRESULT Hash(DWORD* hash) override;
    HRESULT IsRunning(IBindCtx* context, IMoniker* left, IMoniker* newlyRunning) override;
    HRESULT GetTimeOfLastChange(IBindCtx* context, IMoniker* left, FILETIME* time) override;
    HRESULT Inverse(IMoniker** inverse) override;
    HRESULT CommonPrefixWith(IMoniker* other, IMoniker** prefix) override;
    HRESULT RelativePathTo(IMoniker* other, IMoniker** path) override;
    HRESULT GetDisplayName(IBindCtx* context, IMoniker* left, LPOLESTR* name) override;
    HRESULT ParseDisplayName(IBindCtx* context, IMoniker* left, LPOLESTR name, ULONG* eaten, IMoniker** out) override;
    HRESULT IsSystemMoniker(DWORD* kind) override;

protected:
    void* GetInterface(REFIID iid) override;

private:
    const std::map<std::wstring, std::wstring> properties_;
    const Binder binder_;
};

}  // namespace winport
