#pragma once
// What a Builder collects: the plug-ins, the registered state and the handlers.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace qv::app::shell {

struct Builder::Parts {
    std::optional<SecondInstanceHandler> single_instance;
    std::optional<std::vector<std::string>> autostart_arguments;
    bool folder_dialog = false;
    bool opener = false;
    bool updater = false;
    std::vector<std::function<void(App&)>> registrations;
    SetupHandler setup;
    WindowEventHandler window_event;
    InvokeHandler invoke;
};

}  // namespace qv::app::shell
