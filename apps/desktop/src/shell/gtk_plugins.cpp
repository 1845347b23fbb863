// The GTK back end's notifications and folder dialog.
#include <memory>

#include "gtk_impl.h"
#include "gtk_notifier.h"

namespace quorvel::desktop::shell {
namespace {

// Hands the chosen folders (or nothing, for any answer but accept) to the caller once, then
// lets the dialog go.
void on_folders_answered(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back ownership of the callback that choose_folders allocated with new, so it is freed on
  // every way out. The handler must therefore run only once for each dialog.
  std::unique_ptr<App::FoldersChosen> done(static_cast<App::FoldersChosen*>(data));
  std::optional<std::vector<std::string>> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    chosen.emplace();
    // The caller owns both the list and the names in it: each name is freed once copied, the list
    // cells after the loop.
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      chosen->emplace_back(static_cast<const char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
  }
  // The handler goes before its data is freed, so a second response can't reach a deleted
  // callback.
  g_signal_handlers_disconnect_by_data(dialog, data);
  g_object_unref(dialog);
  (*done)(std::move(chosen));
}

}  // namespace

GtkApp::Impl::~Impl() = default;

void GtkApp::notify(std::string_view title, std::string_view body) {
  std::lock_guard lock(impl_->notifier_mutex);
  // Made at the first notification, under the lock, so two callers at once can't each start a
  // notifier thread.
  if (!impl_->notifier) impl_->notifier = std::make_unique<Notifier>(config().product_name);
  impl_->notifier->send(std::string(title), std::string(body));
}

void GtkApp::choose_folders(std::string_view label, FoldersChosen done) {
  // An unknown label is no error: the dialog then opens without a parent window.
  auto* entry = impl_->find(label);
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(config().product_name.c_str(), entry ? GTK_WINDOW(entry->window) : nullptr,
                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_folders_answered), new FoldersChosen(std::move(done)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace quorvel::desktop::shell
