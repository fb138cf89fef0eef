// The host's requests to the running video encoder.
#include "api/orvane.h"
#include "codec/codec_container.h"
#include "codec/video_encoding_path.h"

extern "C" {

int Orvane_changeESRate(int bitRate) { return CodecCont_changeESRate(bitRate); }

int Orvane_insertVideoIntraRefresh(unsigned minIntervalMs) { return CodecCont_insertVideoIntraRefresh(minIntervalMs); }

}  // extern "C"
extern "C" int Orvane_getCpuInfo(int* cpuPercent, int* ticksPerMs) { return CodecCont_getCpuInfo(cpuPercent, ticksPerMs); }
