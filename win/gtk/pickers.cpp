// Pickers on GtkFileChooserNative: a portal dialog where the desktop has one, otherwise GTK's own
// file chooser, run modally with `gtk_native_dialog_run`; the program chooser is GTK's
// GtkAppChooserDialog.
//
// GTK translates its dialogs' texts with gettext, which reads the LANGUAGE variable: it is set
// to the program's language while a dialog is made (gettext's documented way to switch language
// in a running program). The variable is given a value before any thread starts
// (`prepareDialogLanguage`), so later changes only swap its value.
#include "win/pickers.h"

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "win/gtk/frame_window.h"
#include "win/gtk/pickers_detail.h"
#include "win/ui.h"

#include <gtk/gtk.h>

// Runs the desktop's folder, file, save and program choosers modally and returns the result as a
// string. SetDialogLook stores a language and a dark flag in one shared Look; each picker opens a
// LookScope, which applies the language and text direction before GTK builds the dialog, then
// passes the chooser to run. prepareDialogLanguage has to come first, at start-up. ShownDialogs
// reads back what GTK has on screen, and since a picker blocks its caller, it sees one only when
// called from inside the dialog's own main loop.
extern "C" int _nl_msg_cat_cntr;  // glibc: bumped to make gettext drop its cached translations

namespace win {

namespace {

// Kept between dialogs: a LookScope reads the language when it is constructed, so a change made
// while a dialog is open shows in the next one.
struct Look {  // UI thread only
  std::string language;
  bool dark = false;
};

Look& look() {
  static Look l;
  return l;
}

// Null means a dialog without a parent. A null owner, a window of another class and a destroyed
// frame all end here, because dynamic_cast on a null pointer yields null.
GtkWindow* parentOf(const std::shared_ptr<Window>& owner) {
  auto* frame = dynamic_cast<gtk::FrameWindow*>(owner.get());
  if (!frame || frame->Destroyed()) return nullptr;
  return GTK_WINDOW(frame->widget());
}

// While a dialog is made and runs: the program's language for GTK's own texts and its direction.
class LookScope {
 public:
  // The direction is saved first so that the destructor can put it back. Only "fa" gives
  // right-to-left; other values, the empty string included, give left-to-right.
  LookScope() : direction_(gtk_widget_get_default_direction()) {
    const std::string& lang = look().language;
    gtk_widget_set_default_direction(lang == "fa" ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR);
    // An empty language leaves LANGUAGE as it was, so GTK keeps the texts it would show anyway.
    // Without the counter bump, gettext could answer from its cache in the previous language.
    if (!lang.empty()) {
      setenv("LANGUAGE", lang.c_str(), 1);
      ++_nl_msg_cat_cntr;
    }
  }
  ~LookScope() { gtk_widget_set_default_direction(direction_); }
  LookScope(const LookScope&) = delete;
  LookScope& operator=(const LookScope&) = delete;

 private:
  GtkTextDirection direction_;
};

// Splits a semicolon list into glob patterns and drops empty pieces. For "*.zip;*.*" the first
// pass takes 0 to 5, the second 6 to 9, then start is 10, past the size of 9, and the result is
// "*.zip" and "*".
std::vector<std::string> splitPatterns(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  // The comparison includes the size itself: after a trailing semicolon start equals the size,
  // substr gives an empty string there, and that is dropped.
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string p = list.substr(start, end - start);
    // As a glob, "*.*" matches only names with a dot, so a file called README would be hidden; "*"
    // matches it too.
    if (p == "*.*") p = "*";
    if (!p.empty()) out.push_back(p);
    start = end + 1;
  }
  return out;
}

// GTK takes null as a request for its default text, whereas an empty string would be shown as an
// empty title or button. The pointer is valid only as long as the string passed in.
const char* orNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

void addFilters(GtkFileChooserNative* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.Name.c_str());
    for (const std::string& p : splitPatterns(f.Pattern)) gtk_file_filter_add_pattern(filter, p.c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);  // takes the floating reference
  }
}

// Runs the chooser and answers the chosen local path, or "".
std::string run(GtkFileChooserNative* chooser) {
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  // The result is a plain path, so places that have no local file name are kept out of the choice.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
  gint answer;
  {
    // The dialog runs its own main loop, so other UI callbacks can run before the next line
    // returns. The guard covers just that loop and ends before the answer is read.
    auto guard = nested();
    answer = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
  }
  std::string path;
  if (answer == GTK_RESPONSE_ACCEPT) {
    // GTK hands over an allocated string, or null when the choice has no local path; it is copied
    // and then freed with g_free.
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
      path = name;
      g_free(name);
    }
  }
  g_object_unref(chooser);
  return path;
}

}  // namespace

namespace gtk {

// Has to run before the first LookScope. A locale such as en_US.UTF-8 is left alone; only "C" and
// "POSIX" are replaced. An inherited LANGUAGE keeps its value, and an unset one becomes an empty
// entry, which gettext reads as no preference.
void prepareDialogLanguage() {
  // gettext ignores LANGUAGE in the plain "C" locale; the UTF-8 variant of it honours it.
  const char* messages = setlocale(LC_MESSAGES, nullptr);
  if (messages && (std::strcmp(messages, "C") == 0 || std::strcmp(messages, "POSIX") == 0)) setlocale(LC_MESSAGES, "C.UTF-8");
  const char* language = std::getenv("LANGUAGE");
  setenv("LANGUAGE", language ? language : "", 1);
}

}  // namespace gtk

// The language waits for the next dialog, but the dark flag goes to GTK's settings at once and so
// affects the program's other GTK widgets too. That property is also one theme.cpp listens to
// after WatchTheme, so setting it can lead to an update there. Without default settings only the
// stored copy changes.
void SetDialogLook(const std::string& language, bool dark) {
  look() = {language, dark};
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
  }
}

std::string DialogLanguage() { return look().language; }
bool DialogDark() { return look().dark; }

namespace {

// Walks the widget tree and appends the label of each visible button to the string vector behind
// out. A hidden widget ends its branch, so buttons inside a hidden box are not listed. Labels come
// as they were set, with any mnemonic underscore.
void collectButtons(GtkWidget* widget, gpointer out) {
  if (!gtk_widget_get_visible(widget)) return;
  if (GTK_IS_BUTTON(widget)) {
    // The label is null for a button that holds its own child widget, such as an icon, and such a
    // button is skipped.
    if (const gchar* label = gtk_button_get_label(GTK_BUTTON(widget))) static_cast<std::vector<std::string>*>(out)->push_back(label);
  }
  // forall also visits a container's internal children, which foreach would leave out.
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), collectButtons, out);
}

}  // namespace

// Lists the visible GtkDialog windows of this process. A portal's dialog belongs to another
// process and does not appear here.
std::vector<ShownDialog> ShownDialogs() {
  std::vector<ShownDialog> out;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    GtkWidget* window = GTK_WIDGET(w->data);
    if (!GTK_IS_DIALOG(window) || !gtk_widget_get_visible(window)) continue;
    ShownDialog d;
    if (const gchar* title = gtk_window_get_title(GTK_WINDOW(window))) d.Title = title;
    collectButtons(window, &d.Buttons);
    d.RightToLeft = gtk_widget_get_direction(window) == GTK_TEXT_DIR_RTL;
    out.push_back(std::move(d));
  }
  // The list is the caller's to free, but the windows in it are not, so only the list nodes go.
  g_list_free(windows);
  return out;
}

std::string PickFolder(const std::shared_ptr<Window>& owner, const std::string& title, const std::string& start,
                       const std::string& accept) {
  // Constructed before the chooser, because GTK translates the texts while building it, and
  // destroyed after run has returned.
  LookScope scope;
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(orNull(title), parentOf(owner),
                                                              GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, orNull(accept), nullptr);
  if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start.c_str());
  base::tracef("picker: folder \"%s\", accept \"%s\", %s, %s", title.c_str(), accept.c_str(), look().language.c_str(),
         look().dark ? "dark" : "light");
  return run(chooser);
}

std::string PickFile(const std::shared_ptr<Window>& owner, const std::string& title,
                     const std::vector<FileFilter>& filters, const std::string& accept) {
  LookScope scope;
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(orNull(title), parentOf(owner),
                                                              GTK_FILE_CHOOSER_ACTION_OPEN, orNull(accept), nullptr);
  addFilters(chooser, filters);
  base::tracef("picker: file \"%s\", %s, %s", title.c_str(), look().language.c_str(), look().dark ? "dark" : "light");
  return run(chooser);
}

// start and name only fill in the dialog's first state; the user can change both. The path
// returned may name an existing file, in which case GTK has been told to ask about overwriting.
std::string PickSaveFile(const std::shared_ptr<Window>& owner, const std::string& title, const std::string& start,
                         const std::string& name, const std::vector<FileFilter>& filters, const std::string& accept) {
  LookScope scope;
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(orNull(title), parentOf(owner),
                                                              GTK_FILE_CHOOSER_ACTION_SAVE, orNull(accept), nullptr);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start.c_str());
  if (!name.empty()) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), name.c_str());
  addFilters(chooser, filters);
  base::tracef("picker: save \"%s\" as \"%s\", %s, %s", title.c_str(), name.c_str(), look().language.c_str(),
         look().dark ? "dark" : "light");
  return run(chooser);
}

// Lets the user pick a program and opens path with it. The result is "" after a launch and also
// after cancelling; only a failed launch gives an error text, while its details go to the trace.
std::string OpenWithChosen(const std::shared_ptr<Window>& owner, const std::string& title, const std::string& path) {
  LookScope scope;
  GFile* file = g_file_new_for_path(path.c_str());
  GtkWidget* dialog = gtk_app_chooser_dialog_new(parentOf(owner), GTK_DIALOG_MODAL, file);
  if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  GtkWidget* chooser = gtk_app_chooser_dialog_get_widget(GTK_APP_CHOOSER_DIALOG(dialog));
  // Lists the other installed programs too, not just those registered for the file's type.
  gtk_app_chooser_widget_set_show_all(GTK_APP_CHOOSER_WIDGET(chooser), TRUE);
  base::tracef("program chooser: \"%s\", %s, %s", title.c_str(), look().language.c_str(), look().dark ? "dark" : "light");
  gint answer;
  {
    auto guard = nested();
    answer = gtk_dialog_run(GTK_DIALOG(dialog));
  }
  std::string error;
  if (answer == GTK_RESPONSE_OK) {
    if (GAppInfo* app = gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(dialog))) {
      // A one-element list on the stack is enough, since the launch only reads it. It borrows
      // file, which therefore stays referenced until after the launch.
      GList files = {file, nullptr, nullptr};
      GError* failure = nullptr;
      if (!g_app_info_launch(app, &files, nullptr, &failure)) {
        base::tracef("open with %s: %s", g_app_info_get_name(app), failure ? failure->message : "failed");
        if (failure) g_error_free(failure);
        error = "could not open";
      }
      g_object_unref(app);
    }
  }
  gtk_widget_destroy(dialog);
  g_object_unref(file);
  return error;
}

}  // namespace win
