/* A host written in C: makes a window of winport's own, reads its pixels and
 * resizes it through the C header alone. */
#include "winport/orvane_window.h"

#include <stdio.h>
#include <stdlib.h>

static int failures = 0;

#define CHECK(condition)                                              \
    do {                                                              \
        if (!(condition)) {                                           \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                               \
        }                                                             \
    } while (0)

int main(void) {
    HWND window = OrvaneWindow_Create(64, 48);
    CHECK(window != NULL);

    int width = 0, height = 0;
    CHECK(OrvaneWindow_GetSize(window, &width, &height) == 1);
    CHECK(width == 64 && height == 48);

    /* The count first, then the pixels: a new window is black. */
    CHECK(OrvaneWindow_ReadPixels(window, NULL, 0, NULL, NULL) == 64 * 48);
    uint32_t* pixels = malloc(sizeof(uint32_t) * 64 * 48);
    if (!pixels) return 1;
    for (int i = 0; i < 64 * 48; ++i) pixels[i] = 0xABCDEFu;
    CHECK(OrvaneWindow_ReadPixels(window, pixels, 64 * 48, &width, &height) == 64 * 48);
    int black = 1;
    for (int i = 0; i < 64 * 48; ++i) black = black && pixels[i] == 0;
    CHECK(black);

    /* Too little room: the count, nothing copied. */
    pixels[0] = 0xABCDEFu;
    CHECK(OrvaneWindow_ReadPixels(window, pixels, 10, NULL, NULL) == 64 * 48);
    CHECK(pixels[0] == 0xABCDEFu);

    CHECK(OrvaneWindow_Resize(window, 32, 16) == 1);
    CHECK(OrvaneWindow_ReadPixels(window, pixels, 64 * 48, &width, &height) == 32 * 16);
    CHECK(width == 32 && height == 16);
    CHECK(OrvaneWindow_Resize(window, -1, 16) == 0);

    OrvaneWindow_Destroy(window);
    /* Forgotten, null and never-made windows are refused, not crashed on. */
    CHECK(OrvaneWindow_ReadPixels(window, pixels, 64 * 48, NULL, NULL) == -1);
    CHECK(OrvaneWindow_GetSize(NULL, &width, &height) == 0);
    CHECK(OrvaneWindow_Resize(NULL, 10, 10) == 0);
    CHECK(OrvaneWindow_Create(-1, 10) == NULL);
    CHECK(OrvaneWindow_WrapX11(":987", 1) == NULL);
    OrvaneWindow_Destroy(NULL);
    free(pixels);

    if (failures) fprintf(stderr, "%d checks failed\n", failures);
    else printf("all checks passed\n");
    return failures ? 1 : 0;
}
