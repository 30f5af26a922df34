// The desktop program's side of the pages' channels (channels/context.h): its core is the
// application object, and its pages live in windows — dialogs are windows of their own, files open
// with the desktop's programs, folders and files are picked with the desktop's pickers and the
// clipboard is the desktop's.
//
// Threads: called from handlers' tasks; window work goes to the UI thread and waits for it, shell
// work that may block (opening files, the clipboard) to the shell's background worker.
#pragma once

#include "app/channels/context.h"

namespace app {

class App;

class DesktopCore : public ChannelCore {
 public:
  explicit DesktopCore(App& app) : app_(app) {}
  engine::Manager& Manager() override;
  SettingsStore& Settings() override;
  ProgramFacts Facts() override;
  engine::Result<engine::ProbeInfo> Probe(const AddPayload& payload, engine::Duration limit) override;
  void CancelAfterDone() override;
  RemoteState Remote() override;
  RemoteState SwitchRemote(bool on) override;
  bool WaitForBrowser(const std::string& id) override;
  void StopWaitingForBrowser(const std::string& id) override;

 private:
  App& app_;
};

class DesktopPages : public PageHost {
 public:
  explicit DesktopPages(App& app) : app_(app) {}
  void OpenAddDialog(const Caller& from, AddPayload payload) override;
  void OpenBatchDialog(const Caller& from, BatchPayload payload) override;
  std::optional<AddPayload> AddDialog(int64_t id) override;
  std::optional<BatchPayload> BatchDialog(int64_t id) override;
  void CloseDialog(int64_t id) override;
  void ShowDownload(const std::string& id) override;
  // A file that is there but that no program is set to open is told apart from a missing one: the
  // user may then choose a program (the desktop's program chooser) or see the file in its folder.
  Reply OpenDownload(const Caller& from, const std::string& id) override;
  Reply OpenDownloadFolder(const Caller& from, const std::string& id) override;
  Reply OpenDownloadWith(const Caller& from, const std::string& id) override;
  std::optional<std::string> PickFolder(const Caller& from, const std::string& start) override;
  std::optional<std::string> PickLinkFile(const Caller& from) override;
  std::optional<std::string> PickPath(const Caller& from, const PathPick& pick) override;
  std::string ClipboardText() override;
  std::string ClipboardURL() override;
  void CopyText(const Caller& from, const std::string& text) override;

 private:
  App& app_;
};

}  // namespace app
