// Component objects: IUnknown with real reference counts, GUID text, COM
// initialisation counted per thread, the in-process class table behind
// CoCreateInstance, and the task allocator.
//
// Writing an object: derive from the interfaces it offers and from
// winport::UnknownImpl, put WINPORT_IUNKNOWN in the class body and answer
// GetInterface for every interface offered (OfferInterface walks an interface's
// bases, so offering IBaseFilter also answers IMediaFilter and IPersist).
// Objects are born with one reference and delete themselves on the last Release.
#pragma once

#include "winport/base.h"

#include <atomic>
#include <functional>
#include <string>
#include <type_traits>

typedef wchar_t OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;

inline constexpr HRESULT CLASS_E_NOAGGREGATION = (HRESULT)0x80040110u;
inline constexpr HRESULT REGDB_E_CLASSNOTREG = (HRESULT)0x80040154u;
inline constexpr HRESULT CO_E_NOTINITIALIZED = (HRESULT)0x800401F0u;
inline constexpr HRESULT CO_E_CLASSSTRING = (HRESULT)0x800401F3u;
inline constexpr HRESULT RPC_E_CHANGED_MODE = (HRESULT)0x80010106u;

inline constexpr HRESULT HRESULT_FROM_WIN32(DWORD code) {
    return code == 0 ? S_OK : (HRESULT)((code & 0x0000FFFFu) | 0x80070000u);
}
inline constexpr DWORD ERROR_NOT_FOUND = 1168;
inline constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;
inline constexpr DWORD ERROR_BUSY = 170;

// Class contexts. Every class here is in-process; a request that allows no
// in-process context finds no class.
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_MULTITHREADED = 0x0;

struct IUnknown {
    static constexpr GUID kIID = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};
typedef IUnknown* LPUNKNOWN;
inline constexpr GUID IID_IUnknown = IUnknown::kIID;

// Every interface declares its own kIID and its base as Base, so that lookups
// can walk the chain of an interface.
#define WINPORT_INTERFACE(Parent, ...)        \
    static constexpr GUID kIID = __VA_ARGS__; \
    using Base = Parent

// ---- GUID text ----------------------------------------------------------------

// The braced form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex digits.
// Returns the characters written including the terminator, or 0 when max is too small.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int max);
// Parses the braced form (hex digits of either case). CO_E_CLASSSTRING when malformed.
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
HRESULT IIDFromString(LPCOLESTR text, IID* iid);

// ---- initialisation -------------------------------------------------------------

// Counted per thread: the first call of a thread answers S_OK, later ones
// S_FALSE; each successful call needs one CoUninitialize.
HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
void CoUninitialize();

// Creates an object of a class in the table. The calling thread must have
// initialised COM (CO_E_NOTINITIALIZED otherwise). Aggregation is not offered.
HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* object);

// ---- task allocator -------------------------------------------------------------

LPVOID CoTaskMemAlloc(size_t bytes);
LPVOID CoTaskMemRealloc(LPVOID memory, size_t bytes);
void CoTaskMemFree(LPVOID memory);

namespace winport {

// ---- objects ------------------------------------------------------------------------

// Reference count and interface lookup of every object that winport implements.
class UnknownImpl {
public:
    UnknownImpl();
    UnknownImpl(const UnknownImpl&) = delete;
    UnknownImpl& operator=(const UnknownImpl&) = delete;

    HRESULT QueryInterfaceImpl(REFIID iid, void** object);
    ULONG AddRefImpl();
    ULONG ReleaseImpl();

protected:
    virtual ~UnknownImpl();
    // The interface pointer for iid, or null. IID_IUnknown must give the same
    // pointer every time (the object's first interface).
    virtual void* GetInterface(REFIID iid) = 0;
    // Runs once, before deletion, while the whole object still exists.
    virtual void OnFinalRelease() {}

private:
    std::atomic<ULONG> refs_{1};
};

template <class I>
void* MatchInterfaceChain(I* p, REFIID iid) {
    if constexpr (std::is_same_v<I, IUnknown>) {
        return nullptr;
    } else {
        if (iid == I::kIID) return p;
        return MatchInterfaceChain<typename I::Base>(p, iid);
    }
}

// The pointer to interface I of self when iid names I or one of its bases
// (IUnknown excepted: the root class answers it), else null.
template <class I, class T>
void* OfferInterface(T* self, REFIID iid) {
    return MatchInterfaceChain<I>(static_cast<I*>(self), iid);
}

#define WINPORT_IUNKNOWN                                                                              \
    HRESULT QueryInterface(REFIID iid, void** object) override { return QueryInterfaceImpl(iid, object); } \
    ULONG AddRef() override { return AddRefImpl(); }                                                  \
    ULONG Release() override { return ReleaseImpl(); }

// Number of winport objects alive in the process: tests take it before and
// after a case to show that every reference was given back.
long LiveObjectCount();

// Reference-holding pointer for winport's own code.
template <class I>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(I* p) : p_(p) { if (p_) p_->AddRef(); }
    ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
    ComPtr(ComPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    ~ComPtr() { Reset(); }
    ComPtr& operator=(ComPtr o) { std::swap(p_, o.p_); return *this; }
    // Takes over a reference the caller already owns.
    static ComPtr Adopt(I* p) { ComPtr c; c.p_ = p; return c; }
    void Reset() { if (p_) { I* p = p_; p_ = nullptr; p->Release(); } }
    I** Receive() { Reset(); return &p_; }
    I* Get() const { return p_; }
    I* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Hands the reference to the caller.
    I* Detach() { I* p = p_; p_ = nullptr; return p; }

private:
    I* p_ = nullptr;
};

// Queries p for I; null when p is null or does not offer it.
template <class I>
ComPtr<I> QueryAs(IUnknown* p) {
    ComPtr<I> out;
    if (p) p->QueryInterface(I::kIID, reinterpret_cast<void**>(out.Receive()));
    return out;
}

// ---- the class table -------------------------------------------------------------

// Makes a new object and queries it for iid.
using ClassFactory = std::function<HRESULT(REFIID iid, void** object)>;

// Puts a class into the table (replacing what stood there) and returns the
// factory it replaced (empty when none). The platform's classes are in the
// table from the first use on.
ClassFactory RegisterComClass(REFCLSID clsid, ClassFactory factory);
// Takes a class out of the table.
void UnregisterComClass(REFCLSID clsid);

// Puts a class into the table for one scope (a test's failing or recording
// class) and restores the previous entry afterwards.
class ScopedClass {
public:
    ScopedClass(REFCLSID clsid, ClassFactory factory);
    ~ScopedClass();
    ScopedClass(const ScopedClass&) = delete;
    ScopedClass& operator=(const ScopedClass&) = delete;

private:
    CLSID clsid_;
    ClassFactory previous_;
};

// Factory for a class whose objects are made by `new T(args...)`.
template <class T, class... Args>
ClassFactory FactoryOf(Args... args) {
    return [=](REFIID iid, void** object) -> HRESULT {
        T* created = new T(args...);
        HRESULT hr = created->QueryInterface(iid, object);
        created->Release();
        return hr;
    };
}

// Factory that always fails with hr.
ClassFactory FailingFactory(HRESULT hr);

// This thread's count of CoInitialize calls not yet balanced.
int CoInitializeDepth();

// Text form of a GUID, as StringFromGUID2 writes it, in narrow characters.
std::string GuidText(REFGUID guid);

// The name of a well-known interface ("IMediaControl"), or its GUID text.
std::string InterfaceName(REFIID iid);
// Adds a name for InterfaceName (components may add theirs).
void NameInterface(REFIID iid, const char* name);

}  // namespace winport
