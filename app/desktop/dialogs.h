// The program's dialog windows and pop-ups as the application keeps them: each open add dialog,
// batch dialog and completion pop-up under the id given in its page's address (`?id=`), and the
// window options of the two dialogs.
//
// Ids count up from 1 for the process's lifetime and are never reused, so a page that asks about
// a dialog that closed meanwhile finds nothing rather than another dialog.
//
// Threads: the records live in `App` and are touched on the UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/payloads.h"
#include "engine/view.h"
#include "win/window.h"

namespace app {

struct AddDialog {
  std::shared_ptr<win::Window> Win;
  AddPayload Payload;
};

struct BatchDialog {
  std::shared_ptr<win::Window> Win;
  BatchPayload Payload;
};

// An open completion pop-up: the download as it was when the pop-up opened, and whether it
// finished ("done") or failed ("failed").
struct Popup {
  int64_t ID = 0;
  std::shared_ptr<win::Window> Win;
  engine::View View;
  std::string Kind;
};

// 600 × 470, fixed size, minimisable, always on top.
win::Options addDialogOptions();
// 820 × 600, at least 640 × 440, resizable, minimisable, always on top.
win::Options batchDialogOptions();

}  // namespace app
