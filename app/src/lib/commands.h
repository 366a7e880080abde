#pragma once
// The page's named commands. The shell calls the handler on the main thread for every command
// the page invokes; a command that is not one of ours is left to the shell's not-found answer.

#include "lib/sign_in.h"
#include "shell/app.h"

namespace qv::app {

struct CommandSettings {
    SignInSettings sign_in;
};

// Whether the command is one of ours; when it is, the invocation is answered (at once, or later
// by a task of the pool for `sign_in`).
bool invoke_handler(App& app, Invocation& invocation, const CommandSettings& settings = {});

}  // namespace qv::app
