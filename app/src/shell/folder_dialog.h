#pragma once
// The page's folder chooser: the desktop's own (a portal where there is one), folder mode.

#include <memory>
#include <string>

#include <gtk/gtk.h>

#include "shell/app.h"

namespace qv::app::shell {

// Shows the chooser over `parent` (main thread) and answers the reply with the chosen path as a
// JSON string, or null when the user cancels.
void pick_folder(GtkWindow* parent, const std::string& title, std::shared_ptr<Reply> reply);

}  // namespace qv::app::shell
