// The floor the desktop program is measured against: one GTK window with one WebKit view that
// loads one small page from a string, started the way the program starts its own (the same
// renderer setting, an ephemeral web context). With --hidden the window hides once the page has
// loaded, which is what WebKit alone costs a program that waits in the tray.

#include <cstdlib>
#include <cstring>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

// Some text in a few colours, so that the start-up benchmark's test for a drawn page (more than a
// handful of colours that stop changing) holds for this page as for the program's.
constexpr const char* page = R"html(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Quorvantile</title>
<style>
  body { font: 15px sans-serif; margin: 24px; color: #1d2330; background: #f4f5f8; }
  h1 { font-size: 20px; color: #2f5fb3; }
  p { max-width: 36em; line-height: 1.5; }
  .note { color: #7a3b10; background: #fbeadc; padding: 8px 12px; border-radius: 6px; }
</style></head>
<body><h1>Quorvantile</h1>
<p>A bare web view: one document loaded from a string, nothing else running beside it.</p>
<p class="note">Signed out &middot; waiting for prices &middot; one game folder</p></body></html>)html";

struct Floor {
    GtkWidget* window;
    bool hide_after_load;
};

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* floor = static_cast<Floor*>(data);
    if (event == WEBKIT_LOAD_FINISHED && floor->hide_after_load) gtk_widget_hide(floor->window);
}

}  // namespace

int main(int argc, char** argv) {
    bool hidden = false;
    for (int i = 1; i < argc; ++i) hidden = hidden || std::strcmp(argv[i], "--hidden") == 0;
    // As the program does before WebKit starts.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    gtk_init(&argc, &argv);

    Floor floor{gtk_window_new(GTK_WINDOW_TOPLEVEL), hidden};
    gtk_window_set_title(GTK_WINDOW(floor.window), "Quorvantile");
    gtk_window_set_default_size(GTK_WINDOW(floor.window), 760, 640);
    gtk_window_set_position(GTK_WINDOW(floor.window), GTK_WIN_POS_CENTER);
    g_signal_connect(floor.window, "delete-event", G_CALLBACK(gtk_main_quit), nullptr);

    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &floor);
    gtk_container_add(GTK_CONTAINER(floor.window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, nullptr);
    gtk_widget_show_all(floor.window);
    gtk_main();
    return 0;
}
