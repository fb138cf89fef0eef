/*
 * Checks GUID text conversion, the per-thread count of COM initialisations, object creation by
 * class identifier, and who owns the strings held in variants. The creation tests share a fixture
 * that initialises COM before the test body and balances it afterwards, so a body can create
 * objects at once. ScopedClass puts a factory in place for one scope, either to make a platform
 * class fail or to serve a made-up class. Live-object counts taken before and after a step show
 * whether references were given back.
 */
#include "winport/com.h"

#include "winport/dshow.h"
#include "winport/filter_graph.h"
#include "winport/variant.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

constexpr GUID kTestClass = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

TEST(GuidText, BracedFormRoundTrips) {
    // 32 hex digits, 4 hyphens and 2 braces make 38 characters, and the terminator makes 39. The
    // returned length includes the terminator; with room for only 38 the call gives 0.
    wchar_t text[39];
    ASSERT_EQ(StringFromGUID2(kTestClass, text, 39), 39);
    EXPECT_STREQ(text, L"{12345678-9ABC-DEF0-0123-456789ABCDEF}");
    EXPECT_EQ(StringFromGUID2(kTestClass, text, 38), 0);
    CLSID parsed{};
    ASSERT_EQ(CLSIDFromString(L"{12345678-9abc-def0-0123-456789abcdef}", &parsed), S_OK);
    EXPECT_EQ(parsed, kTestClass);
}

TEST(GuidText, MalformedTextIsRefused) {
    CLSID parsed = kTestClass;
    // Each text breaks one rule: empty, no braces, a digit that is not hex, no closing brace, a
    // wrong separator.
    for (const wchar_t* bad : {L"", L"12345678-9ABC-DEF0-0123-456789ABCDEF", L"{12345678-9ABC-DEF0-0123-456789ABCDEG}",
                               L"{12345678-9ABC-DEF0-0123-456789ABCDEF", L"{12345678+9ABC-DEF0-0123-456789ABCDEF}"})
        EXPECT_EQ(CLSIDFromString(bad, &parsed), CO_E_CLASSSTRING) << bad;
    EXPECT_EQ(parsed, kTestClass) << "untouched on failure";
}

TEST(CoInitialize, CountedPerThread) {
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    // A new thread starts at depth 0, so creation is refused there although the parent thread has
    // initialised twice.
    std::thread([] {
        EXPECT_EQ(winport::CoInitializeDepth(), 0);
        IUnknown* object = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&object)),
                  CO_E_NOTINITIALIZED);
    }).join();
    // The call that gave S_FALSE was counted too, so it needs its own CoUninitialize: the depth
    // goes 2, 1, 0.
    CoUninitialize();
    EXPECT_EQ(winport::CoInitializeDepth(), 1);
    CoUninitialize();
    EXPECT_EQ(winport::CoInitializeDepth(), 0);
}

class ClassTableTest : public ::testing::Test {
protected:
    void SetUp() override { CoInitialize(nullptr); }
    void TearDown() override { CoUninitialize(); }
    HRESULT Create(REFCLSID clsid, REFIID iid, IUnknown** object) {
        return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(object));
    }
};

TEST_F(ClassTableTest, FailingClassFailsCreationWithItsCodeUntilTakenOut) {
    IUnknown* object = nullptr;
    {
        winport::ScopedClass failing(CLSID_FilterGraph, winport::FailingFactory(E_OUTOFMEMORY));
        EXPECT_EQ(Create(CLSID_FilterGraph, IID_IGraphBuilder, &object), E_OUTOFMEMORY);
        EXPECT_EQ(object, nullptr);
    }
    ASSERT_EQ(Create(CLSID_FilterGraph, IID_IGraphBuilder, &object), S_OK) << "the platform class is back";
    object->Release();
}

TEST_F(ClassTableTest, UnknownClassAndUnofferedInterface) {
    // A junk non-null value, so that the null check below proves the failed creation cleared the
    // pointer.
    IUnknown* object = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(Create(kTestClass, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    long objects = winport::LiveObjectCount();
    // The class exists but lacks this interface, so an unchanged object count means nothing made
    // on the way was left behind.
    EXPECT_EQ(Create(CLSID_FilterGraph, IID_ISampleGrabber, &object), E_NOINTERFACE);
    EXPECT_EQ(winport::LiveObjectCount(), objects) << "the object made was released";
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              REGDB_E_CLASSNOTREG);
}

TEST_F(ClassTableTest, ATestClassServesCreationAndReferencesCount) {
    winport::ScopedClass own(kTestClass, winport::FactoryOf<winport::FilterGraph>());
    IUnknown* graph = nullptr;
    ASSERT_EQ(Create(kTestClass, IID_IFilterGraph2, &graph), S_OK);
    IUnknown* control = nullptr;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)), S_OK);
    IUnknown* identity1 = nullptr;
    IUnknown* identity2 = nullptr;
    graph->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity1));
    control->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity2));
    EXPECT_EQ(identity1, identity2);
    // Four references are held on one object: graph, control and the two identities. Release
    // returns what remains, hence 3, 2, 1 and lastly 0.
    EXPECT_EQ(identity1->Release(), 3u);
    EXPECT_EQ(identity2->Release(), 2u);
    EXPECT_EQ(control->Release(), 1u);
    long objects = winport::LiveObjectCount();
    EXPECT_EQ(graph->Release(), 0u);
    EXPECT_EQ(winport::LiveObjectCount(), objects - 1);
}

TEST(Variants, BstrKeepsItsLengthAndVariantClearFreesIt) {
    // The explicit length carries the string past its embedded null, and a terminator still
    // follows at index 5.
    BSTR text = SysAllocStringLen(L"ab\0cd", 5);
    EXPECT_EQ(SysStringLen(text), 5u);
    EXPECT_EQ(text[5], L'\0');
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = text;
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(VariantCopy(&copy, &value), S_OK);
    // The copy owns a string of its own, so clearing both variants frees two strings and not one
    // twice.
    EXPECT_NE(copy.bstrVal, text);
    EXPECT_EQ(VariantClear(&value), S_OK);
    EXPECT_EQ(value.vt, VT_EMPTY);
    EXPECT_EQ(VariantClear(&copy), S_OK);
    EXPECT_EQ(SysStringLen(nullptr), 0u);

    PROPVARIANT prop;
    ASSERT_EQ(winport::InitPropVariantFromString(L"{guid}", &prop), S_OK);
    EXPECT_STREQ(prop.pwszVal, L"{guid}");
    EXPECT_EQ(PropVariantClear(&prop), S_OK);
    EXPECT_EQ(prop.vt, VT_EMPTY);
}

}  // namespace
