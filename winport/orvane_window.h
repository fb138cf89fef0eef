/* Windows for the engine's video, from C or C++. A window handle (HWND) is
 * either a window of winport's own, whose pixels live in memory for the host
 * to read, or stands for an X11 window of the host, into which the video
 * renderer puts every picture (through MIT-SHM where the X server has it).
 * Pixels are 32-bit 0x00RRGGBB, rows top-down. All calls are safe from any
 * thread and with a null or unknown window. */
#ifndef ORVANE_WINDOW_H
#define ORVANE_WINDOW_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The HWND the engine's exports take (the same type in C and C++). */
struct HWND__;
typedef struct HWND__* HWND;

/* A window of winport's own, hidden, black, with a client area of width x
 * height pixels; null when either is negative. */
HWND OrvaneWindow_Create(int width, int height);

/* Wraps the host's X11 window `window` (an X window id) on `display` (an X
 * display name such as ":0"; null: the DISPLAY variable). The window's visual
 * must be TrueColor of depth 24 or 32. Null when it cannot be reached. The
 * host keeps owning the X11 window, and must unwrap it (OrvaneWindow_Destroy)
 * before destroying it. */
HWND OrvaneWindow_WrapX11(const char* display, uint32_t window);

/* Forgets the window; a wrapped X11 window is left as it is. The engine must
 * no longer be drawing into it (stop the stream or hand it another window). */
void OrvaneWindow_Destroy(HWND window);

/* Sets the client size; a wrapped X11 window is resized on the server too.
 * The video follows at the engine's next resize of its self view or render
 * window. 1 when done, 0 for an unknown window or a negative size. */
int OrvaneWindow_Resize(HWND window, int width, int height);

/* The client size now (of a wrapped window: the X11 window's). 1 when known,
 * 0 for an unknown window or a wrapped one that is gone; either pointer may
 * be null. */
int OrvaneWindow_GetSize(HWND window, int* width, int* height);

/* Copies the client pixels last drawn into `pixels`, `capacity` values of
 * room; the width and height go to *width and *height (either may be null).
 * Returns the number of pixels the client area holds (width * height), more
 * than `capacity` when they did not fit (then nothing is copied), or -1 for an
 * unknown window. A null `pixels` with capacity 0 asks for the count. */
long OrvaneWindow_ReadPixels(HWND window, uint32_t* pixels, long capacity, int* width, int* height);

#ifdef __cplusplus
}
#endif

#endif /* ORVANE_WINDOW_H */
