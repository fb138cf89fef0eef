// Codec control's video sending path around the one H264EncoderControl: open
// and close from the host's record, the frame sink that pushes each planar
// YUV 4:2:0 frame into the encoder, the grabber callback that hands every
// encoded unit to the host (applying a requested bit rate at most once per
// 32 ms of output), and the host's intra-refresh and bit-rate requests.
#pragma once

#include "api/orvane.h"
#include "device/capture/video_sample_callback.h"

#include <cstdint>

// The encoder graph's Sample Grabber callback (SampleCB mode), owned by its
// H264EncoderControl, which deletes it after the graph is released.
class CodecCallbackHandler : public SampleGrabberCallbackBase {
public:
    using OutputFunction = int (*)(const void* data, int length);

    explicit CodecCallbackHandler(OutputFunction output) : m_OutputFunction(output) {}
    virtual ~CodecCallbackHandler() = default;

    // 0 without delivering while disabled or when the sample has no buffer;
    // 1 for a null sample; else the unit goes to the output function and 0.
    HRESULT SampleCB(double sampleTime, IMediaSample* sample) override;
    // 0; the grabber is registered for SampleCB.
    HRESULT BufferCB(double sampleTime, BYTE* buffer, LONG length) override;

    OutputFunction m_OutputFunction;
    bool m_Enabled = false;
};

bool CodecCont_isVideoEncoderOpen();
// 0; -3 for a null record, a zero fpsDen or an unknown sourceKind; -1 when
// the encoder cannot be made or its graph not built.
int CodecCont_openVideoEncoder(const VideoEncodeParams* params);
// Always 0.
int CodecCont_closeVideoEncoder();
// The engine's VideoFrameSink: 0, -2 without encoder, -3 for a null frame.
int ORVANE_CALL CodecCont_encodeCameraVideo(uint8_t* yuv, int bytes);
// 0, -2 (too soon, or no encoder), 1 (no IDR interface) or the component's answer.
int CodecCont_insertVideoIntraRefresh(uint32_t minIntervalMs);
// 0, -1 without the encoder's rate interface, -2 without encoder.
int CodecCont_changeESRate(int rate);
// The encoder's output: each unit to the host's EncodedVideoCallback.
int CodecCont_encodedVideoCallback(const void* data, int length);
