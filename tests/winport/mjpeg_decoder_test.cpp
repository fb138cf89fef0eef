// The Motion JPEG decompressor on pictures handed to it one by one: a good
// picture arrives as an RGB24 bitmap of the pattern, anything else (damaged
// data, an empty sample, a picture of another size) is dropped without harm.
#include "tests/winport/test_filters.h"
#include "winport/sim/mjpeg_encoder.h"
#include "winport/sim/test_pattern.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using testing_filters::Create;
using testing_filters::Psnr;
using winport::ComPtr;

// Joins a source, the decoder under test and a sink into a running filter graph and pushes single
// pictures through it. The source copies each picture into a sample and delivers it to the
// decoder; what decodes is appended to the sink's list. The test looks at that list straight after
// sending, so it relies on delivery being finished when Send returns. Pins must be connected and
// the filters running before the first picture goes out.
constexpr LONG kWidth = 330, kHeight = 240;  // 990-byte rows, padded to 992

// A source whose pin sends whatever bytes the test gives it as MJPG samples.
class JpegSource : public winport::FilterBase {
public:
    JpegSource() : FilterBase(GUID_NULL) {
        // AddPin takes the pin over, so the raw pointer is fetched first; it stays good only while
        // the filter holds the pin.
        auto pin = std::make_unique<Out>(this);
        out = pin.get();
        AddPin(std::move(pin));
    }
    HRESULT Send(const std::vector<BYTE>& bytes) {
        IMediaSample* sample = nullptr;
        HRESULT hr = out->GetDeliveryBuffer(&sample);
        if (FAILED(hr)) return hr;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
        sample->SetActualDataLength(static_cast<LONG>(bytes.size()));
        // The sample is released whatever the decoder answers, so a refused picture does not keep
        // a buffer from the next one.
        hr = out->Deliver(sample);
        sample->Release();
        return hr;
    }
    struct Out : winport::OutputPin {
        explicit Out(JpegSource* f) : OutputPin(f, L"Out") {}
        HRESULT CheckMediaType(const AM_MEDIA_TYPE& t) override {
            return t.subtype == MEDIASUBTYPE_MJPG ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        }
        HRESULT GetMediaType(int index, AM_MEDIA_TYPE* type) override {
            if (index != 0) return VFW_S_NO_MORE_ITEMS;
            return winport::CopyMediaType(type, winport::MakeVideoType(MEDIASUBTYPE_MJPG, kWidth, kHeight, 333333).Get());
        }
    };
    Out* out;
};

// Collects the RGB24 samples that come out.
class Rgb24Sink : public winport::FilterBase {
public:
    Rgb24Sink() : FilterBase(GUID_NULL) { AddPin(std::make_unique<In>(this)); }
    std::vector<std::vector<BYTE>> frames;

private:
    struct In : winport::InputPin {
        explicit In(Rgb24Sink* f) : InputPin(f, L"In"), owner(f) {}
        HRESULT CheckMediaType(const AM_MEDIA_TYPE& t) override {
            return t.subtype == MEDIASUBTYPE_RGB24 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        }
        HRESULT OnReceive(IMediaSample* sample) override {
            BYTE* data = nullptr;
            sample->GetPointer(&data);
            // The bytes are copied because the sample may be reused once this call returns. The
            // actual data length sets the size, so the row padding is kept and can be checked.
            owner->frames.emplace_back(data, data + sample->GetActualDataLength());
            return S_OK;
        }
        Rgb24Sink* owner;
    };
};

// Draws one pattern frame as tightly packed BGR and encodes it. The output buffer starts as large
// as the raw picture (330 x 240 x 3 = 237600 bytes) and shrinks to the length Encode returns; a
// length of 0 gives an empty vector.
std::vector<BYTE> Jpeg(LONG width, LONG height, int64_t frame) {
    std::vector<BYTE> bgr(static_cast<size_t>(width) * height * 3);
    winport::sim::DrawTestPatternBgr(width, height, frame, bgr.data(), width * 3);
    std::vector<BYTE> jpeg(bgr.size());
    winport::sim::MjpegEncoder encoder;
    jpeg.resize(encoder.Encode(bgr.data(), width, height, width * 3, jpeg.data(), jpeg.size()));
    return jpeg;
}

TEST(MjpegDecoder, DecodesGoodPicturesAndDropsEverythingElse) {
    CoInitialize(nullptr);
    {
        auto* source = new JpegSource;
        auto* sink = new Rgb24Sink;
        // Adopt takes over the reference each object is created with. The inner block ends these
        // references before CoUninitialize runs.
        ComPtr<IBaseFilter> sourceRef = ComPtr<IBaseFilter>::Adopt(source), sinkRef = ComPtr<IBaseFilter>::Adopt(sink);
        auto decoder = Create<IBaseFilter>(CLSID_MjpegDec);
        auto pins = [](IBaseFilter* f) {
            std::vector<ComPtr<IPin>> list;
            ComPtr<IEnumPins> e;
            f->EnumPins(e.Receive());
            IPin* p = nullptr;
            while (e->Next(1, &p, nullptr) == S_OK) list.push_back(ComPtr<IPin>::Adopt(p));
            return list;
        };
        auto decoderPins = pins(decoder.Get());
        ASSERT_EQ(source->out->Connect(decoderPins[0].Get(), nullptr), S_OK);
        ASSERT_EQ(decoderPins[1]->Connect(pins(sink)[0].Get(), nullptr), S_OK);
        // Started from the sink back to the source, so each filter's receiver already runs when
        // samples can reach it.
        for (IBaseFilter* f : {static_cast<IBaseFilter*>(sink), decoder.Get(), static_cast<IBaseFilter*>(source)})
            ASSERT_EQ(f->Run(0), S_OK);

        std::vector<BYTE> good = Jpeg(kWidth, kHeight, 5);
        ASSERT_FALSE(good.empty());
        // As long as the good picture but without a single 0xFF byte, so it holds no JPEG marker.
        std::vector<BYTE> damaged(good.size(), 0x5A);
        for (const std::vector<BYTE>& bad : {damaged, std::vector<BYTE>{}, Jpeg(32, 24, 5)})
            EXPECT_TRUE(SUCCEEDED(source->Send(bad))) << "a bad picture does not end the stream";
        EXPECT_TRUE(sink->frames.empty()) << "dropped";
        // A picture cut short decodes as far as it goes, as a camera's does.
        std::vector<BYTE> truncated(good.begin(), good.begin() + static_cast<ptrdiff_t>(good.size() / 3));
        EXPECT_TRUE(SUCCEEDED(source->Send(truncated)));
        // What the cut picture produced is not judged; clearing it makes the count below that of
        // the good picture alone.
        sink->frames.clear();

        EXPECT_EQ(source->Send(good), S_OK);
        ASSERT_EQ(sink->frames.size(), 1u);
        const std::vector<BYTE>& frame = sink->frames[0];
        ASSERT_EQ(frame.size(), 992u * kHeight);
        std::vector<BYTE> pattern(frame.size());
        winport::sim::DrawTestPattern(MEDIASUBTYPE_RGB24, kWidth, kHeight, 5, pattern.data(), pattern.size());
        double psnr = Psnr(frame, pattern, kWidth, kHeight);
        EXPECT_GE(psnr, 25) << "41-pixel bars: their edges blur in the shared chroma";
        std::printf("%.1f dB against the pattern\n", psnr);
        for (IBaseFilter* f : {static_cast<IBaseFilter*>(source), decoder.Get(), static_cast<IBaseFilter*>(sink)}) f->Stop();
        // Disconnect undoes only the pin it is called on, so both ends of the two connections get
        // a call.
        decoderPins[0]->Disconnect();
        decoderPins[1]->Disconnect();
        source->out->Disconnect();
        pins(sink)[0]->Disconnect();
    }
    CoUninitialize();
}

}  // namespace
