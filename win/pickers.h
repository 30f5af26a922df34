// The folder and file pickers: the desktop's own open dialogs, modal to a window of the program
// (or to none). Where the desktop offers a file-chooser portal it is used, so sandboxed and
// non-GTK desktops show their native dialog.
//
// Threads: UI thread only. A picker runs a nested loop until the user answers: posted work runs
// meanwhile, work held for the top of the loop waits.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "win/window.h"

namespace win {

// One entry of a file picker's type list: a name and patterns separated by ";" ("*.txt;*.csv";
// "*.*" stands for every file).
struct FileFilter {
  std::string Name;
  std::string Pattern;
};

// The folder the user chose, or "" when cancelled. `start` (may be empty) is the folder shown
// first; `title` (may be empty) the dialog's title.
std::string PickFolder(const std::shared_ptr<Window>& owner, const std::string& title, const std::string& start);

// An existing file the user chose, or "" when cancelled.
std::string PickFile(const std::shared_ptr<Window>& owner, const std::string& title,
                     const std::vector<FileFilter>& filters);

}  // namespace win
