// Objects that hold GTK or WebKit resources are shared with worker threads (a page's request
// runs on one and keeps its window until it answers), but they may only be destroyed on the UI
// thread: WebKit aborts when a view is released anywhere else. `MakeUIOwned` gives such an object
// a deleter that hands the last release to the UI thread when it happens elsewhere.
#pragma once

#include <memory>
#include <utility>

#include "win/ui.h"

namespace win::gtk {

template <class T, class... Args>
std::shared_ptr<T> MakeUIOwned(Args&&... args) {
  return std::shared_ptr<T>(new T(std::forward<Args>(args)...), [](T* object) {
    if (OnUIThread()) {
      delete object;
    } else {
      Post([object] { delete object; });
    }
  });
}

}  // namespace win::gtk
