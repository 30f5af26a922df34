// The pickers' part of the shell's start (pickers.cpp, called by the loop's Init).
#pragma once

namespace win::gtk {

// Gives LANGUAGE a value (the inherited one, or empty) before any thread starts, so that the
// dialogs later only swap its value, and lets gettext honour it in the plain "C" locale.
void prepareDialogLanguage();

}  // namespace win::gtk
