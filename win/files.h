// Opening files, folders and web addresses with the desktop's default programs, and showing a
// file selected in the file manager.
//
// Threads: any. Both may take a while (starting a program, asking the file manager over the
// session bus), so the application calls them on `Background` threads.
#pragma once

#include <string>

namespace win {

// The error of `OpenPath` for a file whose type no program on this desktop is set to open.
inline constexpr const char* NoProgram = "no program";

// Opens a file or folder (an absolute path) or an address with a scheme ("https://…") with the
// program the desktop chose for it. "" on success; `NoProgram` for a file no program is set to
// open (the file is there: the user may choose one, OpenWithChosen in pickers.h); otherwise the
// error "could not open".
std::string OpenPath(const std::string& path);

// Shows the file manager at the file's folder with the file selected
// (org.freedesktop.FileManager1); where no file manager answers that, opens the folder.
void ShowInFolder(const std::string& path);

}  // namespace win
