// Work on the shell's background worker that the caller waits for, but only so long: the
// clipboard owner or file opener that does not answer costs the caller a bounded wait, never a
// hang. Work that runs late still finishes on its own thread; its result is dropped.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>

#include "win/ui.h"

namespace app {

// The result of `fn` run on a `Background` thread, or nothing when it took longer than `limit`.
template <class T>
std::optional<T> onBackground(std::chrono::milliseconds limit, std::function<T()> fn) {
  auto result = std::make_shared<std::promise<T>>();
  std::future<T> answer = result->get_future();
  win::Background([result, fn = std::move(fn)] { result->set_value(fn()); });
  if (answer.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

}  // namespace app
