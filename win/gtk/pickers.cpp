// Pickers on GtkFileChooserNative: a portal dialog where the desktop has one, otherwise GTK's own
// file chooser, run modally with `gtk_native_dialog_run`.
#include "win/pickers.h"

#include "win/gtk/frame_window.h"
#include "win/ui.h"

#include <gtk/gtk.h>

namespace win {

namespace {

// Both pickers create a native chooser, set it up and hand it to run, which blocks in a nested
// loop until the user answers. An empty result stands for a cancelled dialog or a choice without a
// local path. parentOf answers null for a missing, destroyed or foreign window, and the dialog
// then opens without a parent.
GtkWindow* parentOf(const std::shared_ptr<Window>& owner) {
  auto* frame = dynamic_cast<gtk::FrameWindow*>(owner.get());
  if (!frame || frame->Destroyed()) return nullptr;
  return GTK_WINDOW(frame->widget());
}

// Turns "*.zip;;*.*" into "*.zip" and "*": empty parts are dropped, and "*.*" is widened because
// as a glob it would miss names without a dot.
std::vector<std::string> splitPatterns(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  // The last part moves start one past the size, which ends the loop: "a;b" has size 3 and start
  // goes 0, 2, 4.
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string p = list.substr(start, end - start);
    if (p == "*.*") p = "*";
    if (!p.empty()) out.push_back(p);
    start = end + 1;
  }
  return out;
}

// Runs the chooser and answers the chosen local path, or "".
std::string run(GtkFileChooserNative* chooser) {
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
  gint answer;
  {
    // The guard covers just the dialog's own loop, where posted work and timers keep running.
    auto guard = nested();
    answer = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
  }
  std::string path;
  if (answer == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
      path = name;
      g_free(name);
    }
  }
  // The chooser is used up here, so callers must not touch it after run.
  g_object_unref(chooser);
  return path;
}

}  // namespace

std::string PickFolder(const std::shared_ptr<Window>& owner, const std::string& title, const std::string& start) {
  // A null title or button label makes GTK use its own default text.
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), parentOf(owner), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start.c_str());
  return run(chooser);
}

std::string PickFile(const std::shared_ptr<Window>& owner, const std::string& title,
                     const std::vector<FileFilter>& filters) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), parentOf(owner), GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  for (const FileFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.Name.c_str());
    for (const std::string& p : splitPatterns(f.Pattern)) gtk_file_filter_add_pattern(filter, p.c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);  // takes the floating reference
  }
  return run(chooser);
}

}  // namespace win
