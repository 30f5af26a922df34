// What a desktop window does natively, in the form a browser tab has (the web interface's page
// host, channels/context.h):
// - An add or batch dialog is a layer over the page that asked for it: the host keeps the
//   dialog's payload under a new id and tells that page ("web:open" {kind, id, lang, theme}),
//   whose transport opens the dialog's page in the layer; the dialog's page asks "add:init" with
//   the id as in a window. Closing a dialog tells its page ("web:close").
// - Opening a finished file downloads it into the browser: the page that asked is told where
//   ("web:download" {href, name}); the file is served at /files/<id> (web_http.h).
// - Text to copy goes to the page that asked ("web:copy" {text}); the host has no clipboard of the
//   browser to read, nor pickers: a browser completes typed folders instead ("fs:folders").
// - Opening folders and choosing programs have no browser form: {"error": "unavailable"}.
//
// Ids count up from 1 and are never reused. At most `MaxOpenDialogs` dialogs are kept; opening one
// more forgets the oldest (a tab that asked for dialogs and went away leaves no pile behind).
//
// Threads: any. `mu_` is a leaf lock guarding the dialogs; never held while sending to a page.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <variant>

#include "app/channels/context.h"
#include "app/rpc/web_pages.h"

namespace app::rpc {

inline constexpr size_t MaxOpenDialogs = 64;

class WebForms : public PageHost {
 public:
  WebForms(ChannelCore& core, PageHub& pages) : core_(core), pages_(pages) {}

  void OpenAddDialog(const Caller& from, AddPayload payload) override;
  void OpenBatchDialog(const Caller& from, BatchPayload payload) override;
  std::optional<AddPayload> AddDialog(int64_t id) override;
  std::optional<BatchPayload> BatchDialog(int64_t id) override;
  void CloseDialog(int64_t id) override;
  void ShowDownload(const std::string& id) override;
  Reply OpenDownload(const Caller& from, const std::string& id) override;
  Reply OpenDownloadFolder(const Caller& from, const std::string& id) override;
  Reply OpenDownloadWith(const Caller& from, const std::string& id) override;
  std::optional<std::string> PickFolder(const Caller& from, const std::string& start) override;
  std::optional<std::string> PickLinkFile(const Caller& from) override;
  // A browser has no picker of the program's files: every pick answers as cancelled, and the tab's
  // page offers none of the actions that need one.
  std::optional<std::string> PickPath(const Caller& from, const PathPick& pick) override;
  std::string ClipboardText() override;
  std::string ClipboardURL() override;
  void CopyText(const Caller& from, const std::string& text) override;

  // The dialog's page closed it (its layer is gone).
  void Forget(int64_t id);

 private:
  using Payload = std::variant<AddPayload, BatchPayload>;
  int64_t keep(Payload payload);
  void open(const Caller& from, const std::string& kind, int64_t id);

  ChannelCore& core_;
  PageHub& pages_;
  std::mutex mu_;  // leaf; guards dialogs_ and seq_
  std::map<int64_t, Payload> dialogs_;
  int64_t seq_ = 0;
};

// The address at which the web interface serves a download's file.
std::string fileAddress(const std::string& id);

}  // namespace app::rpc
