// The program icon: PNG images at several sizes, handed to the shell once at start. Windows take
// the whole set; the tray and notifications take a file name, so a copy of one image is kept on
// disk by the application.
//
// Threads: `SetAppIcon` on the UI thread before the first window; the readers anywhere after it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace win {

// `pngs`: the images (their bytes must stay valid for the process's life, as embedded files do);
// `file`: an absolute path to a PNG copy of the icon, or "".
void SetAppIcon(std::vector<std::string_view> pngs, std::string file);

// The image for `size` pixels: the smallest at least that large, else the largest; a size of 0
// means the desktop's small icon (16). Empty when no icon was set.
std::string_view AppIcon(int size);

// The path given to `SetAppIcon`.
std::string AppIconFile();

// The pixel width of a PNG image; 0 when the bytes are not a PNG.
int pngWidth(std::string_view png);

}  // namespace win
