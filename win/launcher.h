// Progress on the program's launcher (dock or taskbar entry), sent as the
// com.canonical.Unity.LauncherEntry "Update" signal for the program's desktop entry. Docks and
// panels that show launcher progress (Dash to Dock, Plank, KDE's task manager, …) listen for it.
//
// Threads: UI thread. Signals are sent only when the shown state changes.
#pragma once

namespace win {

class Window;

// Sets the progress shown for `window`'s program: below 0 none, above 1 "busy" (shown as no
// bar: the protocol has no indeterminate state), else a fraction. Nothing when `window` is null.
void SetProgress(const Window* window, double fraction);

// The same for callers that have no window object; `SetProgress` goes through it.
void SetLauncherProgress(double fraction);

}  // namespace win
