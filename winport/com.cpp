/*
 * Implements the COM runtime services: GUID text, a per-thread initialisation count, task memory,
 * reference-counted objects and the class table. CoCreateInstance ties them together: it checks
 * the thread's count, has the platform classes registered, copies a factory out of the table and
 * lets it build the object. The class table and the list of interface names are shared by all
 * threads, each behind its own mutex. Their one-time fills run before that mutex is taken, because
 * the functions that add entries lock it themselves.
 */
#include "winport/com.h"

#include "winport/platform_classes.h"
#include "winport/sim/faults.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <map>
#include <mutex>
#include <vector>

// ---- GUID text ----------------------------------------------------------------

int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int max) {
    constexpr int kChars = 39;  // braces, 32 digits, 4 dashes, terminator
    if (!buffer || max < kChars) return 0;
    std::string text = winport::GuidText(guid);
    for (int i = 0; i < kChars - 1; ++i) buffer[i] = static_cast<wchar_t>(text[i]);
    buffer[kChars - 1] = L'\0';
    return kChars;
}

namespace {

int HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// Reads `digits` hex digits at text[pos].
bool ReadHex(LPCOLESTR text, size_t pos, int digits, uint64_t* value) {
    // Each digit moves the earlier ones up four bits: "1F" gives 1, then 0x10 | 0xF = 0x1F. *value
    // changes only when every digit was valid.
    uint64_t v = 0;
    for (int i = 0; i < digits; ++i) {
        int d = HexValue(text[pos + i]);
        if (d < 0) return false;
        v = (v << 4) | static_cast<uint64_t>(d);
    }
    *value = v;
    return true;
}

}  // namespace

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
    if (!text || !clsid) return E_INVALIDARG;
    // The length test comes first so that the fixed indexes stay inside the string: braces at 0
    // and 37, dashes at 9, 14, 19 and 24, digits between them.
    if (wcslen(text) != 38 || text[0] != L'{' || text[37] != L'}' || text[9] != L'-' || text[14] != L'-' ||
        text[19] != L'-' || text[24] != L'-')
        return CO_E_CLASSSTRING;
    // Parsed into a local, so *clsid keeps its old value when a later group holds a bad digit.
    GUID g{};
    uint64_t v = 0;
    if (!ReadHex(text, 1, 8, &v)) return CO_E_CLASSSTRING;
    g.Data1 = static_cast<uint32_t>(v);
    if (!ReadHex(text, 10, 4, &v)) return CO_E_CLASSSTRING;
    g.Data2 = static_cast<uint16_t>(v);
    if (!ReadHex(text, 15, 4, &v)) return CO_E_CLASSSTRING;
    g.Data3 = static_cast<uint16_t>(v);
    static constexpr size_t kBytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(text, kBytePos[i], 2, &v)) return CO_E_CLASSSTRING;
        g.Data4[i] = static_cast<uint8_t>(v);
    }
    *clsid = g;
    return S_OK;
}

HRESULT IIDFromString(LPCOLESTR text, IID* iid) { return CLSIDFromString(text, iid); }

// ---- initialisation -------------------------------------------------------------

namespace {
thread_local int t_co_init_depth = 0;
}

// Tests the count before raising it: depth 0 answers S_OK and becomes 1, depth 1 answers S_FALSE
// and becomes 2.
HRESULT CoInitializeEx(LPVOID, DWORD) { return t_co_init_depth++ == 0 ? S_OK : S_FALSE; }
HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }
void CoUninitialize() {
    // A surplus call leaves the count at 0, so it cannot cancel a later CoInitialize.
    if (t_co_init_depth > 0) --t_co_init_depth;
}

// ---- task allocator -------------------------------------------------------------

LPVOID CoTaskMemAlloc(size_t bytes) { return std::malloc(bytes ? bytes : 1); }
LPVOID CoTaskMemRealloc(LPVOID memory, size_t bytes) { return std::realloc(memory, bytes ? bytes : 1); }
void CoTaskMemFree(LPVOID memory) { std::free(memory); }

namespace winport {

// ---- objects ------------------------------------------------------------------------

namespace {
std::atomic<long> g_live_objects{0};
}

UnknownImpl::UnknownImpl() { ++g_live_objects; }
UnknownImpl::~UnknownImpl() { --g_live_objects; }

HRESULT UnknownImpl::QueryInterfaceImpl(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    HRESULT injected = sim::InjectedQueryResult(iid);
    if (FAILED(injected)) return injected;
    void* found = GetInterface(iid);
    if (!found) return E_NOINTERFACE;
    AddRefImpl();
    *object = found;
    return S_OK;
}

ULONG UnknownImpl::AddRefImpl() { return ++refs_; }

ULONG UnknownImpl::ReleaseImpl() {
    ULONG left = --refs_;
    if (left == 0) {
        // Held for the final clean-up, which may hand the object around.
        refs_ = 1;
        // With the count back at 1, an AddRef and Release pair during the clean-up goes 1, 2, 1;
        // from 0 it would reach 0 again and delete the object twice.
        OnFinalRelease();
        delete this;
    }
    return left;
}

long LiveObjectCount() { return g_live_objects.load(); }

// ---- the class table -------------------------------------------------------------

namespace {

// Orders GUIDs by raw bytes, which need not match the order of their text; the map only needs a
// consistent order.
struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

std::mutex g_table_mutex;
// Callers hold g_table_mutex while they use the map. It is never deleted, so destructors that run
// at process exit can still reach it.
std::map<GUID, ClassFactory, GuidLess>& Table() {
    static auto* table = new std::map<GUID, ClassFactory, GuidLess>;
    return *table;
}

std::once_flag g_platform_once;
void EnsurePlatformClasses() { std::call_once(g_platform_once, [] { detail::RegisterPlatformClasses(); }); }

std::mutex g_names_mutex;
std::vector<std::pair<GUID, std::string>>& Names() {
    static auto* names = new std::vector<std::pair<GUID, std::string>>;
    return *names;
}
std::once_flag g_names_once;

}  // namespace

// Unlike RegisterComClass, does not call EnsurePlatformClasses, so it can run inside that
// call_once without waiting on itself.
void detail::AddPlatformClass(REFCLSID clsid, ClassFactory factory) {
    std::lock_guard<std::mutex> lock(g_table_mutex);
    Table()[clsid] = std::move(factory);
}

ClassFactory RegisterComClass(REFCLSID clsid, ClassFactory factory) {
    EnsurePlatformClasses();
    std::lock_guard<std::mutex> lock(g_table_mutex);
    // For a class not yet in the table this creates an empty factory, which is then returned as
    // the previous one.
    ClassFactory& slot = Table()[clsid];
    ClassFactory previous = std::move(slot);
    slot = std::move(factory);
    return previous;
}

void UnregisterComClass(REFCLSID clsid) {
    EnsurePlatformClasses();
    std::lock_guard<std::mutex> lock(g_table_mutex);
    Table().erase(clsid);
}

ScopedClass::ScopedClass(REFCLSID clsid, ClassFactory factory)
    : clsid_(clsid), previous_(RegisterComClass(clsid, std::move(factory))) {}

// Scopes on the same class must end in reverse order: if the outer one ended first, the inner one
// would afterwards put the outer one's factory back.
ScopedClass::~ScopedClass() {
    if (previous_)
        RegisterComClass(clsid_, std::move(previous_));
    else
        UnregisterComClass(clsid_);
}

ClassFactory FailingFactory(HRESULT hr) {
    return [hr](REFIID, void** object) {
        if (object) *object = nullptr;
        return hr;
    };
}

int CoInitializeDepth() { return t_co_init_depth; }

std::string GuidText(REFGUID g) {
    char text[40];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

std::string InterfaceName(REFIID iid) {
    // Must come before the lock, since NameInterface takes the same non-recursive mutex. In the
    // search below, the first name added for an id wins.
    std::call_once(g_names_once, [] { detail::NamePlatformInterfaces(); });
    std::lock_guard<std::mutex> lock(g_names_mutex);
    for (const auto& [guid, name] : Names())
        if (guid == iid) return name;
    return GuidText(iid);
}

void NameInterface(REFIID iid, const char* name) {
    std::lock_guard<std::mutex> lock(g_names_mutex);
    Names().emplace_back(iid, name);
}

}  // namespace winport

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (winport::CoInitializeDepth() == 0) return CO_E_NOTINITIALIZED;
    // CLSCTX_ALL passes (0x17 & 0x3 = 0x3); CLSCTX_LOCAL_SERVER alone does not (0x4 & 0x3 = 0).
    if ((context & CLSCTX_INPROC) == 0) return REGDB_E_CLASSNOTREG;
    HRESULT injected = winport::sim::InjectedResult("CoCreateInstance");
    if (FAILED(injected)) return injected;
    winport::EnsurePlatformClasses();
    winport::ClassFactory factory;
    {
        // The factory is copied here and called after the lock is released, so it can itself
        // create or register classes, and removing the class meanwhile does not destroy the
        // running copy.
        std::lock_guard<std::mutex> lock(winport::g_table_mutex);
        auto it = winport::Table().find(clsid);
        if (it == winport::Table().end()) return REGDB_E_CLASSNOTREG;
        factory = it->second;
    }
    return factory(iid, object);
}
