#pragma once
// The one-time setup step, run by the shell on the main thread once the hidden window "main"
// exists and before any other event: data directory, first run, the worker's channel and Shared,
// the tray, the engine and its thread "sync", the update thread, autostart at a first run, and
// the window unless the start is hidden.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "shell/app.h"

namespace qv::app {

// What setup takes from the fixed configuration and the process.
struct SetupInputs {
    std::string identifier;                  // names the data directory
    std::span<const std::uint8_t> tray_png;  // the embedded 64 × 64 tray image
    std::vector<std::string> arguments;      // the command line, the program's name first
};

// The first run's switch-on of start with the computer: a failure is one warning in the log.
void switch_on_autostart(App& app);

// An error stops the start before the window is shown; the shell prints it and ends the process.
std::expected<void, std::string> setup_app(App& app, const SetupInputs& inputs);

}  // namespace qv::app
