// The desktop's own dialogs the program opens: the folder and file pickers and the chooser of a
// program to open a file with, each modal to a window of the program (or to none). Where the
// desktop offers a file-chooser portal the pickers use it, so sandboxed and non-GTK desktops show
// their native dialog.
//
// They follow the program, not the desktop's session: their own texts (buttons, places, column
// names) in the program's language and direction, and the dark colour scheme while the program is
// dark (`SetDialogLook`); the pickers' accept button says what it does ("Select folder").
//
// Threads: UI thread only. A dialog runs a nested loop until the user answers: posted work runs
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

// The program's language ("fa" lays the dialogs out right to left; their texts come from the
// toolkit's own translations) and whether it is dark. Called whenever either changes.
void SetDialogLook(const std::string& language, bool dark);

// The folder the user chose, or "" when cancelled. `start` (may be empty) is the folder shown
// first; `title` (may be empty) the dialog's title; `accept` (may be empty) the accept button's
// label.
std::string PickFolder(const std::shared_ptr<Window>& owner, const std::string& title, const std::string& start,
                       const std::string& accept = "");

// An existing file the user chose, or "" when cancelled.
std::string PickFile(const std::shared_ptr<Window>& owner, const std::string& title,
                     const std::vector<FileFilter>& filters, const std::string& accept = "");

// A file to write that the user chose, or "" when cancelled: `name` is offered in the folder
// `start` (either may be empty); the dialog asks before it lets the user pick a file that is there.
std::string PickSaveFile(const std::shared_ptr<Window>& owner, const std::string& title, const std::string& start,
                         const std::string& name, const std::vector<FileFilter>& filters, const std::string& accept = "");

// Lets the user choose a program for the file at `path` (every program the desktop knows is
// offered, also where none is registered for the file's type) and opens the file with it. ""
// when it was opened or the user cancelled; otherwise the error "could not open".
std::string OpenWithChosen(const std::shared_ptr<Window>& owner, const std::string& title, const std::string& path);

// For tests and diagnostics: the look the dialogs are made with now, and of the dialog shown now
// (none when none is), the labels of its buttons and whether it is laid out right to left.
std::string DialogLanguage();
bool DialogDark();
struct ShownDialog {
  std::string Title;
  std::vector<std::string> Buttons;
  bool RightToLeft = false;
};
std::vector<ShownDialog> ShownDialogs();

}  // namespace win
