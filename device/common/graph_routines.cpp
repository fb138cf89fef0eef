#include "device/common/graph_routines.h"

IPin* GetFirstPin(IBaseFilter* filter, PIN_DIRECTION direction) {
    if (!filter) return nullptr;
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins)) || !pins) return nullptr;
    IPin* found = nullptr;
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION pinDirection;
        if (SUCCEEDED(pin->QueryDirection(&pinDirection)) && pinDirection == direction) {
            found = pin;
            break;
        }
        pin->Release();
    }
    pins->Release();
    return found;
}

HRESULT GetPin(IBaseFilter* filter, PIN_DIRECTION direction, IPin** pin) {
    if (!filter || !pin) return E_POINTER;
    IEnumPins* pins = nullptr;
    HRESULT hr = filter->EnumPins(&pins);
    if (FAILED(hr)) return hr;
    if (!pins) return E_FAIL;
    IPin* candidate = nullptr;
    while (pins->Next(1, &candidate, nullptr) == S_OK) {
        PIN_DIRECTION pinDirection;
        hr = candidate->QueryDirection(&pinDirection);
        if (FAILED(hr)) {
            candidate->Release();
            pins->Release();
            return hr;
        }
        if (pinDirection == direction) {
            *pin = candidate;
            pins->Release();
            return S_OK;
        }
        candidate->Release();
    }
    pins->Release();
    return E_FAIL;
}

HRESULT ConnectFilters(IGraphBuilder* graph, IBaseFilter* upstream, IBaseFilter* downstream) {
    IPin* out = GetFirstPin(upstream, PINDIR_OUTPUT);
    IPin* in = GetFirstPin(downstream, PINDIR_INPUT);
    HRESULT hr = E_FAIL;
    if (graph && out && in) hr = graph->Connect(out, in);
    if (out) out->Release();
    if (in) in->Release();
    return hr;
}

void FreeMediaType(AM_MEDIA_TYPE& type) {
    if (type.cbFormat != 0) {
        CoTaskMemFree(type.pbFormat);
        type.cbFormat = 0;
        type.pbFormat = nullptr;
    }
    if (type.pUnk) {
        type.pUnk->Release();
        type.pUnk = nullptr;
    }
}

void DeleteMediaType(AM_MEDIA_TYPE* type) {
    if (!type) return;
    FreeMediaType(*type);
    CoTaskMemFree(type);
}
