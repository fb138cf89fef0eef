// The interpolation of the frame pipeline's resize, from the setting
// "//Device/Video/ResizeLevel"; read once when a capture object is made.
#pragma once

void ReadScreenResizeLevel();
void ReadCameraResizeLevel();
