// The pages of the web interface that browsers have open: each tab's page (and each dialog layer
// inside one) holds a WebSocket to the program and is one `WebPage` here, with the kind of page it
// is (main, add or batch) and, for a dialog, its dialog id. The hub keeps them while they are
// connected and sends texts to one page, to every main page, to every page or to a dialog's page.
//
// Threads: any. `mu_` is a leaf lock guarding the list; it is never held while a page's sender
// runs (a sender only queues the text for the page's connection).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/bridge/page_kind.h"

namespace app::rpc {

class WebPage {
 public:
  using Sender = std::function<void(std::shared_ptr<const std::string> text)>;
  WebPage(PageKind kind, int64_t dialog, Sender send) : kind_(kind), dialog_(dialog), send_(std::move(send)) {}

  PageKind Kind() const { return kind_; }
  int64_t Dialog() const { return dialog_; }  // 0 for a main page
  // Queues the text for the page; a page whose connection has closed drops it.
  void Send(std::shared_ptr<const std::string> text) const {
    if (send_) send_(std::move(text));
  }
  void Send(std::string text) const { Send(std::make_shared<const std::string>(std::move(text))); }

 private:
  const PageKind kind_;
  const int64_t dialog_;
  const Sender send_;
};

class PageHub {
 public:
  void Add(std::shared_ptr<WebPage> page);
  void Remove(const WebPage* page);

  void SendToMain(const std::string& text);
  void Broadcast(const std::string& text);
  // To the pages of dialog `id` (the dialog layer and any copy of it reopened in another tab).
  void SendToDialog(int64_t id, const std::string& text);
  bool HasMain() const;
  size_t Count() const;

 private:
  std::vector<std::shared_ptr<WebPage>> matching(const std::function<bool(const WebPage&)>& pick) const;
  void sendTo(const std::function<bool(const WebPage&)>& pick, const std::string& text) const;

  mutable std::mutex mu_;  // leaf; guards pages_
  std::vector<std::shared_ptr<WebPage>> pages_;
};

}  // namespace app::rpc
