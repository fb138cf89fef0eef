#include "device/common/graph_routines.h"

#include "tests/winport/test_filters.h"
#include "winport/filter_graph.h"
#include "winport/sim/faults.h"

#include <gtest/gtest.h>

namespace {

using testing_filters::RefCount;
using testing_filters::TestFilter;

struct PinLayout {
    const char* name;
    std::vector<PIN_DIRECTION> pins;
    bool failFirstDirectionQuery;
    const wchar_t* firstOutput;  // what GetFirstPin answers for the output direction (null: none)
    const wchar_t* firstInput;
    HRESULT getPinOutput;  // GetPin's result for the output direction
};

void PrintTo(const PinLayout& c, std::ostream* os) { *os << c.name; }

class PinLayoutTest : public ::testing::TestWithParam<PinLayout> {
protected:
    void TearDown() override { winport::sim::ClearFaults(); }
};

std::wstring NameOf(IPin* pin) {
    PIN_INFO info{};
    pin->QueryPinInfo(&info);
    info.pFilter->Release();
    return info.achName;
}

TEST_P(PinLayoutTest, FirstPinOfEachDirectionWithReferencesBalanced) {
    const PinLayout& c = GetParam();
    long objects = winport::LiveObjectCount();
    auto* filter = new TestFilter(c.pins);

    for (auto [direction, expected] : {std::pair{PINDIR_OUTPUT, c.firstOutput}, std::pair{PINDIR_INPUT, c.firstInput}}) {
        if (c.failFirstDirectionQuery) winport::sim::FailNext("IPin::QueryDirection", E_UNEXPECTED);
        IPin* pin = GetFirstPin(filter, direction);
        if (expected) {
            ASSERT_NE(pin, nullptr);
            EXPECT_EQ(NameOf(pin), expected);
            pin->Release();
        } else {
            EXPECT_EQ(pin, nullptr);
        }
        winport::sim::ClearFaults();
    }

    if (c.failFirstDirectionQuery) winport::sim::FailNext("IPin::QueryDirection", E_UNEXPECTED);
    IPin* pin = reinterpret_cast<IPin*>(0x1);
    HRESULT hr = GetPin(filter, PINDIR_OUTPUT, &pin);
    EXPECT_EQ(hr, c.getPinOutput);
    if (hr == S_OK) {
        EXPECT_EQ(NameOf(pin), c.firstOutput);
        pin->Release();
    } else {
        EXPECT_EQ(pin, reinterpret_cast<IPin*>(0x1)) << "written only on success";
    }

    EXPECT_EQ(RefCount(filter), 1u);
    filter->Release();
    EXPECT_EQ(winport::LiveObjectCount(), objects);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PinLayoutTest,
    ::testing::Values(PinLayout{"NoPins", {}, false, nullptr, nullptr, E_FAIL},
                      PinLayout{"InputsOnly", {PINDIR_INPUT, PINDIR_INPUT}, false, nullptr, L"In0", E_FAIL},
                      PinLayout{"Both", {PINDIR_INPUT, PINDIR_OUTPUT}, false, L"Out1", L"In0", S_OK},
                      PinLayout{"TwoOutputs", {PINDIR_OUTPUT, PINDIR_OUTPUT}, false, L"Out0", nullptr, S_OK},
                      // The first pin's direction cannot be read: passed over, or the failure.
                      PinLayout{"FailingDirection", {PINDIR_OUTPUT, PINDIR_INPUT, PINDIR_OUTPUT}, true, L"Out2", L"In1",
                                E_UNEXPECTED}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GetPin, NullArgumentsAnswerPointerErrorWithoutEnumerating) {
    auto* filter = new TestFilter({PINDIR_OUTPUT});
    winport::sim::FailNext("IBaseFilter::EnumPins", E_ACCESSDENIED);
    EXPECT_EQ(GetPin(filter, PINDIR_OUTPUT, nullptr), E_POINTER);
    IPin* pin = nullptr;
    EXPECT_EQ(GetPin(nullptr, PINDIR_OUTPUT, &pin), E_POINTER);
    // The armed failure is still there: nothing was enumerated.
    EXPECT_EQ(GetPin(filter, PINDIR_OUTPUT, &pin), E_ACCESSDENIED);
    EXPECT_EQ(GetFirstPin(nullptr, PINDIR_OUTPUT), nullptr);
    EXPECT_EQ(RefCount(filter), 1u);
    filter->Release();
}

class ConnectFiltersTest : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitialize(nullptr);
        objects_ = winport::LiveObjectCount();
        graph_ = new winport::FilterGraph;
    }
    void TearDown() override {
        winport::sim::ClearFaults();
        graph_->Release();
        EXPECT_EQ(winport::LiveObjectCount(), objects_);
        CoUninitialize();
    }
    TestFilter* Add(TestFilter* filter, const wchar_t* name) {
        EXPECT_EQ(graph_->AddFilter(filter, name), S_OK);
        filter->Release();  // the graph holds it
        return filter;
    }
    bool Connected(TestFilter* filter, int pin) { return filter->PinAt(pin)->IsConnected(); }

    long objects_ = 0;
    winport::FilterGraph* graph_ = nullptr;
};

TEST_F(ConnectFiltersTest, ConnectsFirstOutputToFirstInput) {
    TestFilter* up = Add(new TestFilter({PINDIR_INPUT, PINDIR_OUTPUT, PINDIR_OUTPUT}), L"up");
    TestFilter* down = Add(new TestFilter({PINDIR_OUTPUT, PINDIR_INPUT, PINDIR_INPUT}), L"down");
    EXPECT_EQ(ConnectFilters(graph_, up, down), S_OK);
    EXPECT_TRUE(Connected(up, 1));
    EXPECT_FALSE(Connected(up, 2));
    EXPECT_TRUE(Connected(down, 1));
    EXPECT_FALSE(Connected(down, 2));
}

TEST_F(ConnectFiltersTest, MissingGraphOrPinIsFailAndConnectsNothing) {
    TestFilter* inputsOnly = Add(new TestFilter({PINDIR_INPUT}), L"inputs");
    TestFilter* source = Add(new TestFilter({PINDIR_OUTPUT}), L"source");
    TestFilter* sink = Add(new TestFilter({PINDIR_INPUT}), L"sink");
    EXPECT_EQ(ConnectFilters(graph_, inputsOnly, sink), E_FAIL);
    EXPECT_EQ(ConnectFilters(graph_, source, source), E_FAIL);
    EXPECT_EQ(ConnectFilters(nullptr, source, sink), E_FAIL);
    EXPECT_FALSE(Connected(source, 0));
    EXPECT_FALSE(Connected(sink, 0));
    EXPECT_EQ(RefCount(source), 1u) << "pins found were released";
}

TEST_F(ConnectFiltersTest, PassesTheGraphsFailureThrough) {
    TestFilter* source = Add(new TestFilter({PINDIR_OUTPUT}, MEDIASUBTYPE_RGB24), L"source");
    TestFilter* sink = Add(new TestFilter({PINDIR_INPUT}, MEDIASUBTYPE_H264), L"sink");
    EXPECT_EQ(ConnectFilters(graph_, source, sink), VFW_E_CANNOT_CONNECT);
    winport::sim::FailNext("IGraphBuilder::Connect", E_OUTOFMEMORY);
    TestFilter* match = Add(new TestFilter({PINDIR_INPUT}, MEDIASUBTYPE_RGB24), L"match");
    EXPECT_EQ(ConnectFilters(graph_, source, match), E_OUTOFMEMORY);
    EXPECT_FALSE(Connected(match, 0));
}

// Counts its references, to show a media type's interface is released.
struct CountedUnknown : IUnknown {
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    ULONG refs = 1;
};

TEST(MediaTypes, FreeReleasesFormatAndInterfaceOnceAndKeepsTheRecord) {
    CountedUnknown unknown;
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Video;
    mt.cbFormat = 16;
    mt.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(16));
    mt.pUnk = &unknown;
    FreeMediaType(mt);
    EXPECT_EQ(mt.cbFormat, 0u);
    EXPECT_EQ(mt.pbFormat, nullptr);
    EXPECT_EQ(mt.pUnk, nullptr);
    EXPECT_EQ(unknown.refs, 0u);
    EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
    FreeMediaType(mt);  // a second run does nothing
    EXPECT_EQ(unknown.refs, 0u);
}

TEST(MediaTypes, FreeLeavesTheBlockAloneWhenItsSizeIsZero) {
    BYTE block[4];
    AM_MEDIA_TYPE mt{};
    mt.pbFormat = block;
    FreeMediaType(mt);
    EXPECT_EQ(mt.pbFormat, block);
}

TEST(MediaTypes, DeleteFreesAPlatformAllocatedType) {
    AM_MEDIA_TYPE* mt = winport::CreateMediaTypeCopy(winport::MakeVideoType(MEDIASUBTYPE_RGB24, 8, 8, 0).Get());
    ASSERT_NE(mt, nullptr);
    ASSERT_NE(mt->pbFormat, nullptr);
    CountedUnknown unknown;
    mt->pUnk = &unknown;
    DeleteMediaType(mt);  // the sanitizers also see a leak or a double free
    EXPECT_EQ(unknown.refs, 0u);  // its contents were freed with it
    DeleteMediaType(nullptr);
}

}  // namespace
