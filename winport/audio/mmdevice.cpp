/*
 * Presents the world's audio devices as COM endpoints. ListAudioEndpoints reads one flow afresh
 * from the sound server or the simulated world, EndpointsOf filters by flow and state, and the
 * enumerator wraps what is left in collection and device objects. Those objects keep const copies
 * of the endpoint data, so they share no mutable state and go on reporting what held when they
 * were made; a caller sees a changed world by asking the enumerator again.
 */
#include "winport/audio/mmdevice.h"

#include "winport/audio/endpoints.h"
#include "winport/platform_classes.h"
#include "winport/pulse/connection.h"
#include "winport/sim/faults.h"
#include "winport/sim/world.h"
#include "winport/system_devices.h"

#include <cwchar>
#include <utility>

namespace winport {

// Takes one direction at a time: eAll matches neither branch and gives an empty list. States are
// not filtered here, so simulated endpoints may come back disabled or unplugged.
std::vector<AudioEndpointInfo> ListAudioEndpoints(EDataFlow flow) {
    std::vector<AudioEndpointInfo> endpoints;
    if (sim::SystemDevices()) {
        if (flow != eRender && flow != eCapture) return endpoints;
        bool sources = flow == eCapture;
        // Braced initialisers run left to right, so EndpointGuid reads device.name before the last
        // one moves it away. Reordering the fields of AudioEndpointInfo would break that.
        for (pulse::Device& device : pulse::ListDevices(sources))
            endpoints.push_back({sim::WidenUtf8(device.description), pulse::EndpointGuid(sources, device.name),
                                 DEVICE_STATE_ACTIVE, std::move(device.name)});
        return endpoints;
    }
    sim::World world = sim::GetWorld();
    if (flow == eRender)
        for (const sim::Loudspeaker& speaker : world.loudspeakers)
            endpoints.push_back({speaker.endpointName, speaker.endpointId, speaker.state, {}});
    if (flow == eCapture)
        for (const sim::Microphone& microphone : world.microphones)
            endpoints.push_back({microphone.endpointName, microphone.endpointId, microphone.state, {}});
    return endpoints;
}

namespace {

// Copies the text with its terminator, so 3 characters take 4 * sizeof(wchar_t) bytes. The caller
// owns the result and frees it with CoTaskMemFree; when allocation fails, *out is null.
HRESULT CopyText(const std::wstring& text, LPWSTR* out) {
    size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*out) return E_OUTOFMEMORY;
    std::wmemcpy(*out, text.c_str(), text.size() + 1);
    return S_OK;
}

class EndpointProperties : public IPropertyStore, public UnknownImpl {
public:
    explicit EndpointProperties(AudioEndpointInfo endpoint) : endpoint_(std::move(endpoint)) {}
    WINPORT_IUNKNOWN

    HRESULT GetCount(DWORD* count) override {
        if (!count) return E_POINTER;
        *count = 2;
        return S_OK;
    }
    HRESULT GetAt(DWORD index, PROPERTYKEY* key) override {
        if (!key) return E_POINTER;
        if (index >= 2) return E_INVALIDARG;
        *key = index == 0 ? PKEY_Device_FriendlyName : PKEY_AudioEndpoint_GUID;
        return S_OK;
    }
    HRESULT GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
        // An injected failure returns before the lambda runs, so value is then left untouched. The
        // same holds for the output pointers of the other methods wrapped in Step.
        return Step("IPropertyStore::GetValue", [&]() -> HRESULT {
            if (!value) return E_POINTER;
            PropVariantInit(value);
            if (key == PKEY_Device_FriendlyName) return InitPropVariantFromString(endpoint_.name.c_str(), value);
            if (key == PKEY_AudioEndpoint_GUID) return InitPropVariantFromString(endpoint_.guidText.c_str(), value);
            // An unknown key still succeeds: PropVariantInit above has already made the value
            // VT_EMPTY.
            return S_OK;
        });
    }
    HRESULT SetValue(REFPROPERTYKEY, const PROPVARIANT&) override { return STG_E_ACCESSDENIED; }
    HRESULT Commit() override { return STG_E_ACCESSDENIED; }

protected:
    void* GetInterface(REFIID iid) override {
        // COM identity needs the same IUnknown pointer on every query, so it goes through one
        // fixed base. The cast must come before the conversion to void*, which loses the type
        // needed to adjust the pointer.
        if (iid == IID_IUnknown) return static_cast<IPropertyStore*>(this);
        return OfferInterface<IPropertyStore>(this, iid);
    }

private:
    const AudioEndpointInfo endpoint_;
};

// The prefix keeps a render and a capture endpoint apart even if their GUID texts are equal: text
// {G} gives {0.0.0.00000000}.{G} for render and {0.0.1.00000000}.{G} for capture. Any flow but
// eRender gets the capture prefix, so pass a concrete flow, not eAll.
std::wstring EndpointId(EDataFlow flow, const AudioEndpointInfo& endpoint) {
    return (flow == eRender ? L"{0.0.0.00000000}." : L"{0.0.1.00000000}.") + endpoint.guidText;
}

class Endpoint : public IMMDevice, public UnknownImpl {
public:
    Endpoint(EDataFlow flow, AudioEndpointInfo endpoint) : flow_(flow), endpoint_(std::move(endpoint)) {}
    WINPORT_IUNKNOWN

    // The stand-in has no audio clients to activate.
    HRESULT Activate(REFIID, DWORD, PROPVARIANT*, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT OpenPropertyStore(DWORD access, IPropertyStore** store) override {
        return Step("IMMDevice::OpenPropertyStore", [&]() -> HRESULT {
            if (!store) return E_POINTER;
            *store = nullptr;
            if (access != STGM_READ) return E_ACCESSDENIED;
            *store = new EndpointProperties(endpoint_);
            return S_OK;
        });
    }
    HRESULT GetId(LPWSTR* id) override {
        if (!id) return E_POINTER;
        return CopyText(EndpointId(flow_, endpoint_), id);
    }
    HRESULT GetState(DWORD* state) override {
        if (!state) return E_POINTER;
        *state = endpoint_.state;
        return S_OK;
    }

protected:
    void* GetInterface(REFIID iid) override {
        if (iid == IID_IUnknown) return static_cast<IMMDevice*>(this);
        return OfferInterface<IMMDevice>(this, iid);
    }

private:
    const EDataFlow flow_;
    const AudioEndpointInfo endpoint_;
};

// An eAll list mixes both directions and AudioEndpointInfo does not record its own, yet EndpointId
// needs it.
struct FlowEndpoint {
    EDataFlow flow;
    AudioEndpointInfo endpoint;
};

class EndpointCollection : public IMMDeviceCollection, public UnknownImpl {
public:
    explicit EndpointCollection(std::vector<FlowEndpoint> endpoints) : endpoints_(std::move(endpoints)) {}
    WINPORT_IUNKNOWN

    HRESULT GetCount(UINT* count) override {
        return Step("IMMDeviceCollection::GetCount", [&]() -> HRESULT {
            if (!count) return E_POINTER;
            *count = UINT(endpoints_.size());
            return S_OK;
        });
    }
    // Makes a new Endpoint on each call, so asking twice for one index gives two objects with
    // equal contents.
    HRESULT Item(UINT index, IMMDevice** device) override {
        return Step("IMMDeviceCollection::Item", [&]() -> HRESULT {
            if (!device) return E_POINTER;
            *device = nullptr;
            if (index >= endpoints_.size()) return E_INVALIDARG;
            *device = new Endpoint(endpoints_[index].flow, endpoints_[index].endpoint);
            return S_OK;
        });
    }

protected:
    void* GetInterface(REFIID iid) override {
        if (iid == IID_IUnknown) return static_cast<IMMDeviceCollection*>(this);
        return OfferInterface<IMMDeviceCollection>(this, iid);
    }

private:
    const std::vector<FlowEndpoint> endpoints_;
};

// Lists render endpoints before capture ones, keeping the world's order within each. A state
// passes if it shares a bit with the mask: with 0x9, active (0x1) and unplugged (0x8) stay, while
// disabled (0x2) is dropped.
std::vector<FlowEndpoint> EndpointsOf(EDataFlow flow, DWORD stateMask) {
    std::vector<FlowEndpoint> found;
    for (EDataFlow one : {eRender, eCapture}) {
        if (flow != eAll && flow != one) continue;
        for (AudioEndpointInfo& endpoint : ListAudioEndpoints(one))
            if (endpoint.state & stateMask) found.push_back({one, std::move(endpoint)});
    }
    return found;
}

class EndpointEnumerator : public IMMDeviceEnumerator, public UnknownImpl {
public:
    WINPORT_IUNKNOWN

    HRESULT EnumAudioEndpoints(EDataFlow flow, DWORD stateMask, IMMDeviceCollection** devices) override {
        return Step("IMMDeviceEnumerator::EnumAudioEndpoints", [&]() -> HRESULT {
            if (!devices) return E_POINTER;
            *devices = nullptr;
            // The range test relies on the enum running from eRender 0 to eAll 2. A mask bit
            // outside 0xF, such as 0x10, is refused, but a mask of 0 is valid and yields an empty
            // collection.
            if (flow < eRender || flow > eAll || (stateMask & ~DEVICE_STATEMASK_ALL) != 0) return E_INVALIDARG;
            *devices = new EndpointCollection(EndpointsOf(flow, stateMask));
            return S_OK;
        });
    }
    HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** endpoint) override {
        if (!endpoint) return E_POINTER;
        *endpoint = nullptr;
        // A default belongs to one direction, so eAll is refused. The role is checked for range
        // but does not affect the choice.
        if ((flow != eRender && flow != eCapture) || role < eConsole || role > eCommunications) return E_INVALIDARG;
        std::vector<FlowEndpoint> active = EndpointsOf(flow, DEVICE_STATE_ACTIVE);
        if (active.empty()) return E_NOTFOUND;
        *endpoint = new Endpoint(flow, active.front().endpoint);
        return S_OK;
    }
    // Finds an endpoint by rebuilding the ids of a fresh listing and comparing them exactly, case
    // included. Disabled, absent and unplugged endpoints are searched too, and the first match
    // wins if ids repeat.
    HRESULT GetDevice(LPCWSTR id, IMMDevice** device) override {
        if (!id || !device) return E_POINTER;
        *device = nullptr;
        for (FlowEndpoint& one : EndpointsOf(eAll, DEVICE_STATEMASK_ALL)) {
            if (EndpointId(one.flow, one.endpoint) == id) {
                *device = new Endpoint(one.flow, one.endpoint);
                return S_OK;
            }
        }
        return E_NOTFOUND;
    }
    // Endpoints of the simulated world change only when a test sets a new world.
    HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient*) override { return E_NOTIMPL; }
    HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient*) override { return E_NOTIMPL; }

protected:
    void* GetInterface(REFIID iid) override {
        if (iid == IID_IUnknown) return static_cast<IMMDeviceEnumerator*>(this);
        return OfferInterface<IMMDeviceEnumerator>(this, iid);
    }
};

}  // namespace

// Registers a factory for the enumerator alone, since collections, devices and property stores are
// reached through it.
void RegisterAudioEndpointClasses() {
    detail::AddPlatformClass(CLSID_MMDeviceEnumerator, FactoryOf<EndpointEnumerator>());
    NameInterface(IID_IMMDeviceEnumerator, "IMMDeviceEnumerator");
    NameInterface(IID_IMMDeviceCollection, "IMMDeviceCollection");
    NameInterface(IID_IMMDevice, "IMMDevice");
    NameInterface(IID_IPropertyStore, "IPropertyStore");
}

}  // namespace winport
