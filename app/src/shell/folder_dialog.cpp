/*
 * Shows a native folder chooser and answers a page Reply when the user responds. pick_folder pairs
 * the dialog with its reply in a heap Pending and hands it to the response callback. The callback
 * resolves or rejects the reply, then drops the dialog reference and frees the Pending.
 */
#include "shell/folder_dialog.h"

#include <nlohmann/json.hpp>

namespace qv::app::shell {

namespace {

struct Pending {
    GtkFileChooserNative* dialog;
    std::shared_ptr<Reply> reply;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    if (response != GTK_RESPONSE_ACCEPT) {
        pending->reply->resolve("null");
    } else if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)); !path) {
        // A location with no local path (a remote folder) cannot be a game folder.
        pending->reply->reject("the chosen folder is not on this computer");
    } else {
        const std::string chosen(path);
        g_free(path);
        // The path travels to the page inside a JSON string, and nlohmann's dump throws on invalid
        // UTF-8, so such a path is rejected first.
        if (!g_utf8_validate(chosen.data(), static_cast<gssize>(chosen.size()), nullptr))
            pending->reply->reject("path contains invalid UTF-8 characters");
        else
            pending->reply->resolve(nlohmann::json(chosen).dump());
    }
    g_object_unref(pending->dialog);
    delete pending;
}

}  // namespace

void pick_folder(GtkWindow* parent, const std::string& title, std::shared_ptr<Reply> reply) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // Freed by on_response, which also releases the dialog created above.
    auto* pending = new Pending{dialog, std::move(reply)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace qv::app::shell
