// Message boxes on GtkMessageDialog.
#include "win/dialogs.h"

#include <gtk/gtk.h>

#include "win/ui.h"

namespace win {

namespace {

// Each call builds a modal box, flips its layout when asked, and blocks in a nested main loop
// until it is answered, holding the guard from `nested` throughout. `setDirection` recurses
// because GTK does not pass a direction set on one widget down to its children.
void setDirection(GtkWidget* w, gpointer data) {
  auto dir = static_cast<GtkTextDirection>(GPOINTER_TO_INT(data));
  gtk_widget_set_direction(w, dir);
  if (GTK_IS_CONTAINER(w)) gtk_container_forall(GTK_CONTAINER(w), setDirection, data);
}

}  // namespace

bool MessageBox(const std::string& title, const std::string& text, bool yesNo, bool rightToLeft) {
  auto guard = nested();
  GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, yesNo ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO,
                                        yesNo ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(d), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
  gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER);
  if (rightToLeft) setDirection(d, GINT_TO_POINTER(GTK_TEXT_DIR_RTL));
  gtk_window_present(GTK_WINDOW(d));
  int answer = gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
  // Closing the box by its frame gives neither response, so it returns false.
  return answer == GTK_RESPONSE_OK || answer == GTK_RESPONSE_YES;
}

}  // namespace win
