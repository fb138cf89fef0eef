// ITU-T G.722.1 Annex C (14 kHz audio): 20 ms frames of 640 16-bit samples at
// 32000 Hz, coded at 24000, 32000 or 48000 bit/s into 30, 40 or 60 16-bit
// words per frame. The library keeps one encoder state and one decoder state;
// no function takes a handle. Calls of one direction must not overlap.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Starts (or restarts from silence) the encoder at bitRate: 24000, 32000 or
// 48000. Returns 0 when accepted; any other rate gives -1 and no encoder.
int InitG7221cEncoder(int bitRate);

// Takes *count samples (1 to 640) and gathers them into the current frame.
// When the frame is complete it is coded and its words are written to out,
// each high byte first, so out must hold one frame (at most 120 bytes).
// On return *count holds the number of words written: the frame's word count
// or 0 while the frame is still incomplete. Returns 0, or -1 (with *count 0)
// for a null pointer, a count out of range or no encoder.
int G7221cEncode(short* samples, void* out, int* count);

// Ends the encoder; encoding fails until the next init.
void UninitG7221cEncoder(void);

// Starts (or restarts from silence) the decoder at bitRate: 24000, 32000 or
// 48000. Returns 0 when accepted; any other rate gives -1 and no decoder.
int InitG7221cDecoder(int bitRate);

// Takes *count words (1 to one frame's word count) and gathers them into the
// current frame. When the frame is complete it is decoded into 640 samples in
// pcm, which must hold 640. On return *count holds the number of samples
// written: 640, or 0 while the frame is still incomplete. Any word values are
// accepted. Returns 0, or -1 (with *count 0) for a null pointer, a count out
// of range or no decoder.
int G7221cDecode(short* words, short* pcm, int* count);

// Ends the decoder; decoding fails until the next init.
void UninitG7221cDecoder(void);

#ifdef __cplusplus
}
#endif
