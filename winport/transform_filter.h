// A filter with one input and one output pin that turns samples received on
// its input into samples delivered on its output, synchronously, on the thread
// that delivered the input (the upstream streaming thread).
//
// Converters, encoders and decoders derive from it:
//
//   class MyEncoder : public winport::TransformFilter {
//   public:
//       MyEncoder() : TransformFilter(CLSID_MyEncoder) {}
//   protected:
//       HRESULT CheckInputType(const AM_MEDIA_TYPE& in) override;            // S_OK when taken
//       HRESULT GetOutputType(int i, const AM_MEDIA_TYPE& in, AM_MEDIA_TYPE* out) override;
//       HRESULT CheckTransform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) override;
//       HRESULT Transform(IMediaSample* in, IMediaSample* out) override;     // one in, one out
//   };
//
// The output pin connects only after the input pin; its buffers have the
// output type's sample size (OutputBufferBytes). A filter that makes any
// number of outputs per input (an encoder holding frames back, a decoder
// splitting units) overrides Receive and calls DeliverOutput for each one.
// Receive runs under the filter's receive lock, so Stop waits for it.
#pragma once

#include "winport/filter_base.h"

namespace winport {

class TransformFilter : public FilterBase {
public:
    TransformFilter(REFCLSID clsid, const wchar_t* inputName = L"In", const wchar_t* outputName = L"Out");

    class Input;
    class Output;
    Input& InputSide() { return *input_; }
    Output& OutputSide() { return *output_; }

protected:
    virtual HRESULT CheckInputType(const AM_MEDIA_TYPE& in) = 0;
    // Output types for the connected input type; VFW_S_NO_MORE_ITEMS past the last.
    virtual HRESULT GetOutputType(int index, const AM_MEDIA_TYPE& in, AM_MEDIA_TYPE* out) = 0;
    virtual HRESULT CheckTransform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) = 0;
    // Fills `out` (data, actual length, times) from `in`. S_FALSE: nothing to deliver.
    virtual HRESULT Transform(IMediaSample* in, IMediaSample* out);
    // Size of one output buffer; by default the type's sample or image size.
    virtual LONG OutputBufferBytes(const AM_MEDIA_TYPE& out);
    // One input sample: by default a buffer, Transform and delivery. Without
    // a connected output the sample is consumed without output.
    virtual HRESULT Receive(IMediaSample* in);
    // Delivers `bytes` of data as one output sample with the given times.
    HRESULT DeliverOutput(const BYTE* data, LONG bytes, REFERENCE_TIME start, REFERENCE_TIME end, bool syncPoint);

public:
    class Input : public InputPin {
    public:
        Input(TransformFilter* filter, const wchar_t* name);
        HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override;

    protected:
        HRESULT OnReceive(IMediaSample* sample) override;
        HRESULT OnEndOfStream() override;

    private:
        TransformFilter* owner_;
    };

    class Output : public OutputPin {
    public:
        Output(TransformFilter* filter, const wchar_t* name);
        HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override;
        HRESULT GetMediaType(int index, AM_MEDIA_TYPE* type) override;
        using OutputPin::Deliver;
        using OutputPin::GetDeliveryBuffer;

    protected:
        HRESULT DecideBufferSize(const AM_MEDIA_TYPE& type, ALLOCATOR_PROPERTIES* request) override;

    private:
        TransformFilter* owner_;
    };

private:
    Input* input_;
    Output* output_;
};

}  // namespace winport
