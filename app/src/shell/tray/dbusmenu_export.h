#pragma once
// The tray menu on the session bus through libdbusmenu-glib's DbusmenuServer, which the desktop's
// tray host reads (GetLayout) and clicks (Event "clicked").

#include <functional>
#include <string>

#include "shell/tray/tray_menu.h"

typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace qv::app::tray {

class DbusmenuExport final : public MenuView {
public:
    // Main thread. `on_click` gets the item's id when the host reports a click on it.
    DbusmenuExport(std::string object_path, std::function<void(const std::string&)> on_click);
    ~DbusmenuExport() override;
    DbusmenuExport(const DbusmenuExport&) = delete;
    DbusmenuExport& operator=(const DbusmenuExport&) = delete;

    void insert(const MenuItem& item, std::size_t position) override;
    const std::string& object_path() const { return path; }

private:
    static void on_item_activated(DbusmenuMenuitem* item, unsigned timestamp, void* self);

    std::string path;
    std::function<void(const std::string&)> on_click;
    DbusmenuServer* server = nullptr;
    DbusmenuMenuitem* root = nullptr;
};

// Hosts read a single "_" in a label as the mark of a keyboard mnemonic; doubling it shows the
// text as written.
std::string dbusmenu_label(const std::string& text);

}  // namespace qv::app::tray
