// The G.722 library: 64 kbit/s G.722 over spandsp, one encoder state and one
// decoder state for the whole process (no handles). C++ linkage.
#pragma once

// Starts (or restarts) the encoder state.
void InitG722Encoder();
// Encodes sampleCount 16 kHz samples into sampleCount / 2 bytes at out.
// Returns the number of bytes written, or -1 when the encoder is not started.
int G722Encode(short* samples, char* out, long sampleCount);
void UinitG722Encoder();

// Starts (or restarts) the decoder state.
void InitG722Decoder();
// Decodes byteCount bytes into byteCount * 2 samples at pcm. mode 1 is the
// 64 kbit/s mode, the only one. Returns the number of samples written, or -1
// when the decoder is not started or the mode is not 1.
int G722Decode(char* data, short* pcm, short mode, long byteCount);
void UinitG722Decoder();
