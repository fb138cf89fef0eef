/*
 * Lists capture devices as monikers and turns a moniker into a property bag or a capture filter.
 * CreateClassEnumerator asks MonikersOf for the category's devices, which come from the simulated
 * world or, when sim::SystemDevices() is set, from Video4Linux2 and PulseAudio. Each moniker
 * carries its own copy of the properties and a binder holding the device's configuration, so it
 * does not depend on the list it came from. The entry points that do real work first ask for an
 * injected fault and stop if that is a failure.
 */
#include "winport/device_enumerator.h"

#include "winport/enumerators.h"
#include "winport/pulse/connection.h"
#include "winport/pulse/microphone_filter.h"
#include "winport/sim/camera_filter.h"
#include "winport/sim/faults.h"
#include "winport/sim/microphone_filter.h"
#include "winport/sim/world.h"
#include "winport/system_devices.h"
#include "winport/v4l2/v4l2_camera.h"

namespace winport {
namespace {

// Returns a function that makes a new filter on each call. The configuration is captured by value
// because the binder outlives the loop variable it was made from. The filter starts with one
// reference; a successful query adds the caller's, and Release drops the first. When the query
// fails, that Release deletes the filter.
template <class Filter, class Config>
DeviceMoniker::Binder BinderOf(const Config& config) {
    return [config](REFIID iid, void** object) {
        auto* filter = new Filter(config);
        HRESULT hr = filter->QueryInterface(iid, object);
        filter->Release();
        return hr;
    };
}

// Reads the devices anew on each call, so an enumerator is a snapshot and does not follow devices
// that come or go later. A category other than video or audio input gives an empty list.
std::vector<ComPtr<IMoniker>> MonikersOf(REFCLSID category) {
    std::vector<ComPtr<IMoniker>> monikers;
    sim::World world = sim::GetWorld();
    if (category == CLSID_VideoInputDeviceCategory && sim::SystemDevices()) {
        for (const v4l2::Device& device : v4l2::ListCameras()) {
            std::map<std::wstring, std::wstring> props{{L"FriendlyName", device.camera.friendlyName},
                                                       {L"DevicePath", device.camera.devicePath},
                                                       {L"Description", device.camera.description}};
            auto bind = [device](REFIID iid, void** object) { return v4l2::BindCamera(device, iid, object); };
            // Adopt takes over the reference the moniker is born with; the plain ComPtr
            // constructor would add a second one that nobody releases.
            monikers.push_back(ComPtr<IMoniker>::Adopt(new DeviceMoniker(props, bind)));
        }
    } else if (category == CLSID_VideoInputDeviceCategory) {
        for (const sim::Camera& camera : world.cameras) {
            std::map<std::wstring, std::wstring> props{{L"FriendlyName", camera.friendlyName}};
            // An empty field is left out of the map, so PropertyBag::Read answers E_FAIL for it
            // and not an empty string.
            if (!camera.devicePath.empty()) props[L"DevicePath"] = camera.devicePath;
            if (!camera.description.empty()) props[L"Description"] = camera.description;
            monikers.push_back(ComPtr<IMoniker>::Adopt(new DeviceMoniker(props, BinderOf<sim::CameraFilter>(camera))));
        }
    } else if (category == CLSID_AudioInputDeviceCategory && sim::SystemDevices()) {
        // The name is widened before the cut, so the limit counts wide characters and not UTF-8
        // bytes; shorter names stay whole. The description is only shown, while the filter is
        // bound by source.name.
        for (const pulse::Device& source : pulse::ListDevices(true)) {
            // Listed under the first 31 characters of the endpoint's name, as the platform lists microphones.
            std::map<std::wstring, std::wstring> props{{L"FriendlyName", sim::WidenUtf8(source.description).substr(0, 31)}};
            monikers.push_back(
                ComPtr<IMoniker>::Adopt(new DeviceMoniker(props, BinderOf<pulse::MicrophoneFilter>(source.name))));
        }
    } else if (category == CLSID_AudioInputDeviceCategory) {
        for (const sim::Microphone& mic : world.microphones) {
            std::map<std::wstring, std::wstring> props{{L"FriendlyName", sim::CaptureDeviceName(mic)}};
            monikers.push_back(ComPtr<IMoniker>::Adopt(new DeviceMoniker(props, BinderOf<sim::MicrophoneFilter>(mic))));
        }
    }
    return monikers;
}

}  // namespace

// ---- enumerator ---------------------------------------------------------------

void* DeviceEnumerator::GetInterface(REFIID iid) {
    // OfferInterface leaves out IUnknown, so it is answered here. The cast matters because the
    // result becomes a void*: the caller must get the address of the interface part, which need
    // not be that of the whole object.
    if (iid == IID_IUnknown) return static_cast<ICreateDevEnum*>(this);
    return OfferInterface<ICreateDevEnum>(this, iid);
}

HRESULT DeviceEnumerator::CreateClassEnumerator(REFCLSID category, IEnumMoniker** monikers, DWORD) {
    if (!monikers) return E_POINTER;
    *monikers = nullptr;
    HRESULT injected = sim::InjectedResult("ICreateDevEnum::CreateClassEnumerator");
    if (FAILED(injected)) return injected;
    std::vector<ComPtr<IMoniker>> list = MonikersOf(category);
    // S_FALSE counts as success under SUCCEEDED, so callers must also test the enumerator pointer,
    // which is still null here.
    if (list.empty()) return S_FALSE;
    *monikers = new PointerEnumerator<IEnumMoniker, IMoniker>(std::move(list));
    return sim::StepResult(injected, S_OK);
}

// ---- property bag -------------------------------------------------------------

PropertyBag::PropertyBag(std::map<std::wstring, std::wstring> properties) : properties_(std::move(properties)) {}

void* PropertyBag::GetInterface(REFIID iid) {
    if (iid == IID_IUnknown) return static_cast<IPropertyBag*>(this);
    return OfferInterface<IPropertyBag>(this, iid);
}

HRESULT PropertyBag::Read(LPCOLESTR name, VARIANT* value, IErrorLog*) {
    if (!name || !value) return E_POINTER;
    HRESULT injected = sim::InjectedResult("IPropertyBag::Read");
    if (FAILED(injected)) return injected;
    // The name must match exactly, including case. A missing property is reported before a wrong
    // type: asking for an absent one with an unsupported vt gives E_FAIL, not DISP_E_TYPEMISMATCH.
    auto it = properties_.find(name);
    if (it == properties_.end()) return E_FAIL;
    if (value->vt != VT_EMPTY && value->vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
    // Allocated after the checks, so no failure path has a string to free, and value stays
    // unchanged on failure. On success the caller owns the string. One already held in value is
    // overwritten without being freed, so clear the variant before reusing it.
    BSTR text = SysAllocString(it->second.c_str());
    if (!text) return E_OUTOFMEMORY;
    value->vt = VT_BSTR;
    value->bstrVal = text;
    return sim::StepResult(injected, S_OK);
}

// The device's properties belong to the device.
HRESULT PropertyBag::Write(LPCOLESTR, VARIANT*) { return E_ACCESSDENIED; }

// ---- moniker ------------------------------------------------------------------

DeviceMoniker::DeviceMoniker(std::map<std::wstring, std::wstring> properties, Binder binder)
    : properties_(std::move(properties)), binder_(std::move(binder)) {}

// Walking IMoniker's bases also answers IPersistStream and IPersist.
void* DeviceMoniker::GetInterface(REFIID iid) {
    if (iid == IID_IUnknown) return static_cast<IMoniker*>(this);
    return OfferInterface<IMoniker>(this, iid);
}

HRESULT DeviceMoniker::BindToObject(IBindCtx*, IMoniker*, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    HRESULT injected = sim::InjectedResult("IMoniker::BindToObject");
    if (FAILED(injected)) return injected;
    // The binder's own result, such as E_NOINTERFACE for an unknown iid, is passed on together
    // with the injected one.
    return sim::StepResult(injected, binder_(iid, object));
}

HRESULT DeviceMoniker::BindToStorage(IBindCtx*, IMoniker*, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    HRESULT injected = sim::InjectedResult("IMoniker::BindToStorage");
    if (FAILED(injected)) return injected;
    // Each call makes a new bag with its own copy of the properties, so the bag stays usable after
    // the moniker is released. If the query fails, the Release below deletes it.
    auto* bag = new PropertyBag(properties_);
    HRESULT hr = bag->QueryInterface(iid, object);
    bag->Release();
    return sim::StepResult(injected, hr);
}

HRESULT DeviceMoniker::GetClassID(CLSID*) { return E_NOTIMPL; }
// S_FALSE means unchanged since the last save; the properties are const, so nothing can become
// dirty.
HRESULT DeviceMoniker::IsDirty() { return S_FALSE; }
HRESULT DeviceMoniker::Load(IStream*) { return E_NOTIMPL; }
HRESULT DeviceMoniker::Save(IStream*, BOOL) { return E_NOTIMPL; }
HRESULT DeviceMoniker::GetSizeMax(ULARGE_INTEGER*) { return E_NOTIMPL; }
HRESULT DeviceMoniker::Reduce(IBindCtx*, DWORD, IMoniker**, IMoniker**) { return E_NOTIMPL; }
HRESULT DeviceMoniker::ComposeWith(IMoniker*, BOOL, IMoniker**) { return E_NOTIMPL; }
HRESULT DeviceMoniker::Enum(BOOL, IEnumMoniker**) { return E_NOTIMPL; }
// Compares identity, not devices: monikers for the same camera from two enumerations are different
// objects and give S_FALSE.
HRESULT DeviceMoniker::IsEqual(IMoniker* other) { return other == this ? S_OK : S_FALSE; }
HRESULT DeviceMoniker::Hash(DWORD*) { return E_NOTIMPL; }
HRESULT DeviceMoniker::IsRunning(IBindCtx*, IMoniker*, IMoniker*) { return E_NOTIMPL; }
HRESULT DeviceMoniker::GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) { return E_NOTIMPL; }
HRESULT DeviceMoniker::Inverse(IMoniker**) { return E_NOTIMPL; }
HRESULT DeviceMoniker::CommonPrefixWith(IMoniker*, IMoniker**) { return E_NOTIMPL; }
HRESULT DeviceMoniker::RelativePathTo(IMoniker*, IMoniker**) { return E_NOTIMPL; }
HRESULT DeviceMoniker::GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR*) { return E_NOTIMPL; }
HRESULT DeviceMoniker::ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG*, IMoniker**) { return E_NOTIMPL; }
HRESULT DeviceMoniker::IsSystemMoniker(DWORD*) { return E_NOTIMPL; }

}  // namespace winport
