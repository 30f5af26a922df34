/*
 * Keeps the connected pages in one list under a mutex, and sends a text to the pages a predicate
 * picks by copying them out first and calling their senders after the lock is released.
 */
#include "app/rpc/web_pages.h"

#include <algorithm>

namespace app::rpc {

void PageHub::Add(std::shared_ptr<WebPage> page) {
  std::lock_guard lock(mu_);
  pages_.push_back(std::move(page));
}

void PageHub::Remove(const WebPage* page) {
  std::lock_guard lock(mu_);
  // Pages are told apart by address; removing one that is not in the list changes nothing.
  std::erase_if(pages_, [page](const std::shared_ptr<WebPage>& p) { return p.get() == page; });
}

std::vector<std::shared_ptr<WebPage>> PageHub::matching(const std::function<bool(const WebPage&)>& pick) const {
  std::lock_guard lock(mu_);
  std::vector<std::shared_ptr<WebPage>> out;
  for (const auto& p : pages_) {
    // `pick` runs under the lock, so it must not call back into the hub: the mutex is not
    // recursive.
    if (pick(*p)) out.push_back(p);
  }
  return out;
}

void PageHub::sendTo(const std::function<bool(const WebPage&)>& pick, const std::string& text) const {
  // The copied pointers keep a page alive through its send even if it is removed meanwhile.
  std::vector<std::shared_ptr<WebPage>> targets = matching(pick);
  if (targets.empty()) return;
  auto shared = std::make_shared<const std::string>(text);  // one copy for every page
  for (const auto& p : targets) p->Send(shared);
}

void PageHub::SendToMain(const std::string& text) {
  sendTo([](const WebPage& p) { return p.Kind() == PageKind::Main; }, text);
}

void PageHub::Broadcast(const std::string& text) {
  sendTo([](const WebPage&) { return true; }, text);
}

void PageHub::SendToDialog(int64_t id, const std::string& text) {
  // Main pages carry dialog 0, so an id of 0 would reach them.
  sendTo([id](const WebPage& p) { return p.Dialog() == id; }, text);
}

bool PageHub::HasMain() const {
  std::lock_guard lock(mu_);
  return std::any_of(pages_.begin(), pages_.end(), [](const auto& p) { return p->Kind() == PageKind::Main; });
}

size_t PageHub::Count() const {
  std::lock_guard lock(mu_);
  return pages_.size();
}

}  // namespace app::rpc
