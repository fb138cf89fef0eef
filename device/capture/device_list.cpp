#include "device/capture/device_list.h"

#include "device/common/device_text.h"
#include "device/common/scoped_com.h"
#include "winport/devenum.h"
#include "winport/variant.h"

#include <cwchar>

namespace {

void ReadBagString(IPropertyBag* bag, const wchar_t* property, wchar_t* buffer) {
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    bool text = bag && SUCCEEDED(bag->Read(property, &value, nullptr)) && value.vt == VT_BSTR && value.bstrVal;
    CopyDeviceText(buffer, text ? value.bstrVal : L"");
    VariantClear(&value);
}

// A record without its two string buffers cannot be written.
bool HasBuffers(const DeviceSource& record) { return record.name && record.id; }

}  // namespace

HRESULT GetDeviceList(int kind, DeviceSource* list, int* count) {
    if (!count) return E_POINTER;
    ScopedComInit com;
    // A negative capacity holds nothing.
    int capacity = *count > 0 ? *count : 0;
    HRESULT hr = E_INVALIDARG;
    if (kind == 0) hr = GetVideoInputList(list, capacity, count);
    if (kind == 1) hr = GetAudioEndpointList(eCapture, list, capacity, count);
    if (kind == 2) hr = GetAudioEndpointList(eRender, list, capacity, count);
    return hr;
}

HRESULT GetVideoInputList(DeviceSource* list, int capacity, int* count) {
    *count = 0;
    ICreateDevEnum* devices = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                  reinterpret_cast<void**>(&devices));
    if (FAILED(hr)) return hr;
    IEnumMoniker* monikers = nullptr;
    hr = devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0);
    devices->Release();
    if (hr != S_OK) return hr;
    int i = 0;
    IMoniker* moniker = nullptr;
    hr = S_OK;
    while (i < capacity && monikers->Next(1, &moniker, nullptr) == S_OK) {
        if (list && !HasBuffers(list[i])) {
            moniker->Release();
            hr = E_POINTER;
            break;
        }
        if (list) {
            DeviceSource& record = list[i];
            record.index = i;
            IPropertyBag* bag = nullptr;
            if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag))))
                bag = nullptr;
            // A property longer than the record is cut: the camera stays listed.
            ReadBagString(bag, L"FriendlyName", record.name);
            ReadBagString(bag, L"DevicePath", record.id);
            if (bag) bag->Release();
        }
        moniker->Release();
        ++i;
    }
    monikers->Release();
    *count = i;
    return hr;
}

HRESULT GetAudioEndpointList(EDataFlow flow, DeviceSource* list, int capacity, int* count) {
    *count = 0;
    IMMDeviceEnumerator* enumerator = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER, IID_IMMDeviceEnumerator,
                                  reinterpret_cast<void**>(&enumerator));
    if (FAILED(hr)) return hr;
    IMMDeviceCollection* endpoints = nullptr;
    hr = enumerator->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, &endpoints);
    enumerator->Release();
    if (hr != S_OK) {
        if (endpoints) endpoints->Release();
        return hr;
    }
    UINT n = 0;
    hr = endpoints->GetCount(&n);
    if (hr != S_OK) {
        endpoints->Release();
        return hr;
    }
    *count = int(n);
    hr = S_OK;
    for (int i = 0; i < int(n); ++i) {
        if (i == capacity) {
            *count = capacity;
            break;
        }
        if (!list) continue;
        if (!HasBuffers(list[i])) {
            hr = E_POINTER;
            break;
        }
        list[i].index = i;
        if (!GetEndpointProp(PKEY_Device_FriendlyName, endpoints, i, list[i].name) ||
            !GetEndpointProp(PKEY_AudioEndpoint_GUID, endpoints, i, list[i].id)) {
            hr = E_FAIL;
            break;
        }
    }
    endpoints->Release();
    return hr;
}

bool GetEndpointProp(const PROPERTYKEY& key, IMMDeviceCollection* endpoints, int index, wchar_t* buffer) {
    IMMDevice* device = nullptr;
    if (FAILED(endpoints->Item(UINT(index), &device))) return false;
    IPropertyStore* store = nullptr;
    if (FAILED(device->OpenPropertyStore(STGM_READ, &store))) {
        device->Release();
        return false;
    }
    PROPVARIANT value;
    PropVariantInit(&value);
    bool ok = SUCCEEDED(store->GetValue(key, &value));
    if (ok) ok = CopyDeviceText(buffer, value.vt == VT_LPWSTR && value.pwszVal ? value.pwszVal : L"");
    PropVariantClear(&value);
    store->Release();
    device->Release();
    return ok;
}
