/* A host in plain C, built only against the installed engine: the loopback
 * call of the demo. The sender's encoded audio is handed back to the
 * receiver's decoder for two seconds; it exits 0 when the call ran. */
#define _POSIX_C_SOURCE 200809L
#include <orvane.h>

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

/* At 20 ms a frame, 64 slots hold 1.28 seconds of audio, while the main loop empties the queue
   about every 20 ms. */
enum { kMaxDevices = 16, kNameChars = 256, kQueueFrames = 64, kFrameBytes = 512, kCallMs = 2000 };

/* Encoded frames arrive on the engine's thread; the host's own thread decodes. */
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
/* A ring guarded by g_lock, as are the lengths and counters below: g_head is the oldest frame and
   g_count the number waiting. */
static unsigned char g_frames[kQueueFrames][kFrameBytes];
static int g_lengths[kQueueFrames];
static int g_head, g_count, g_sent, g_dropped;

/* Copies the frame into the queue, so decoding later does not read the engine's buffer. When the
   queue is full the new frame is dropped and the waiting ones stay. */
static void ORVANE_CALL OnEncodedAudio(const void* data, int length) {
    pthread_mutex_lock(&g_lock);
    ++g_sent;
    if (data && length > 0 && length <= kFrameBytes && g_count < kQueueFrames) {
        /* With the head at 62 and 3 frames waiting, the next slot is 65 % 64 = 1. */
        int slot = (g_head + g_count) % kQueueFrames;
        memcpy(g_frames[slot], data, (size_t)length);
        g_lengths[slot] = length;
        ++g_count;
    } else {
        /* Counts null, empty and oversized frames as well as a full queue; a single one makes the
           program exit with 1. */
        ++g_dropped;
    }
    pthread_mutex_unlock(&g_lock);
}

static int ORVANE_CALL OnEncodedVideo(const void* data, int length) {
    (void)data;
    (void)length;
    return 0;
}

/* The records point into the names and ids of the same struct, so a plain copy would still refer
   to the original's text. */
typedef struct DeviceList {
    DeviceSource records[kMaxDevices];
    wchar_t names[kMaxDevices][kNameChars];
    wchar_t ids[kMaxDevices][kNameChars];
    int count;
} DeviceList;

static int ListDevices(const char* kind, int32_t (*list)(DeviceSource*, int*), DeviceList* out) {
    for (int i = 0; i < kMaxDevices; ++i) {
        out->records[i].index = 0;
        out->records[i].name = out->names[i];
        out->records[i].id = out->ids[i];
    }
    /* Goes in as the capacity and comes back as the number of devices. */
    out->count = kMaxDevices;
    int32_t result = list(out->records, &out->count);
    /* A failed call looks like an empty list, which main takes as a reason not to start. */
    if (result < 0 || out->count < 0) out->count = 0;
    if (out->count > kMaxDevices) out->count = kMaxDevices;
    printf("%s: %d\n", kind, out->count);
    for (int i = 0; i < out->count; ++i) printf("  [%d] %ls\n", out->records[i].index, out->records[i].name);
    return out->count;
}

/* Hands the queued frames to the decoder; returns how many it accepted. */
static int DecodeQueued(void) {
    int accepted = 0;
    for (;;) {
        /* A local copy lets the lock go before decoding, so the engine's callback does not wait
           for the decoder. */
        unsigned char frame[kFrameBytes];
        int length;
        pthread_mutex_lock(&g_lock);
        if (g_count == 0) {
            pthread_mutex_unlock(&g_lock);
            return accepted;
        }
        length = g_lengths[g_head];
        memcpy(frame, g_frames[g_head], (size_t)length);
        g_head = (g_head + 1) % kQueueFrames;
        --g_count;
        pthread_mutex_unlock(&g_lock);
        accepted += Orvane_decodeAudio(frame, length) == ORVANE_OK;
    }
}

static void SleepMs(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

int main(void) {
    /* With a 4-byte wchar_t, the text arrays of one list take 32 KB; static storage keeps them off
       the stack. */
    static DeviceList cameras, microphones, loudspeakers;
    printf("StartDevCtl -> %d\n", StartDevCtl(1));
    if (Orvane_init(1) != ORVANE_OK) {
        fprintf(stderr, "Orvane_init failed\n");
        StopDevCtl();
        return 1;
    }
    /* The order matters: each list must have an entry before its records[0] is selected, and the
       first failure skips the rest. */
    int ok = ListDevices("cameras", Orvane_getVideoCaptureDeviceList, &cameras) > 0 &&
             ListDevices("microphones", Orvane_getAudioCaptureDeviceList, &microphones) > 0 &&
             ListDevices("loudspeakers", Orvane_getAudioRenderDeviceList, &loudspeakers) > 0 &&
             SetVideoDeviceSource(&cameras.records[0]) == ORVANE_OK &&
             SetMicrophoneDeviceSource(&microphones.records[0]) == ORVANE_OK &&
             SetSpeakersDeviceSource(&loudspeakers.records[0]) == ORVANE_OK;

    AudioCodecParams sendAudio = {1, 0, 0, 64000, OnEncodedAudio, NULL};
    AudioCodecParams receiveAudio = {1, 0, 0, 64000, NULL, NULL};
    VideoEncodeParams sendVideo;
    memset(&sendVideo, 0, sizeof sendVideo);
    sendVideo.fpsNum = 30;
    sendVideo.fpsDen = 1;
    sendVideo.bitRate = 768000;
    sendVideo.level = 31;
    sendVideo.profile = 66;
    sendVideo.onEncodedVideo = OnEncodedVideo;

    int videoRecord = 0; /* only tested for null */
    /* Each start depends on the step before it, so receiverStarted implies senderStarted and ok. */
    int senderStarted = ok && Orvane_startSenderStream(&sendAudio, &sendVideo, 768, 1) == ORVANE_OK;
    int receiverStarted = senderStarted && Orvane_startReceiverStream(1, &receiveAudio, 0, &videoRecord) == ORVANE_OK;
    printf("sender %s, receiver %s\n", senderStarted ? "started" : "failed", receiverStarted ? "started" : "failed");

    int decoded = 0;
    /* Counts 100 rounds, not the clock, so the time spent decoding comes on top of the two
       seconds. */
    for (int ms = 0; receiverStarted && ms < kCallMs; ms += 20) {
        SleepMs(20);
        decoded += DecodeQueued();
    }
    /* Stay at -1 in the report if the receiver never started. */
    int queued = -1, capacity = -1;
    if (receiverStarted) Orvane_getAudioBuffer(&queued, &capacity);
    if (senderStarted) Orvane_stopSenderStream(1);
    if (receiverStarted) Orvane_stopReceiverStream(1, 0);
    Orvane_uninit();
    StopDevCtl();

    /* Frames that arrived after the last round are counted as sent but neither decoded nor
       dropped, so the totals need not add up. */
    pthread_mutex_lock(&g_lock);
    printf("audio frames sent %d, decoded %d, dropped %d; loudspeaker ring %d/%d\n", g_sent, decoded, g_dropped,
           queued, capacity);
    /* 20 ms frames: a two-second call carries about 100 of them. */
    int ran = receiverStarted && decoded >= 50 && g_dropped == 0;
    pthread_mutex_unlock(&g_lock);
    return ran ? 0 : 1;
}
