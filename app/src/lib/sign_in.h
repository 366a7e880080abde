#pragma once
// The page command `sign_in`: asks the worker to start a device sign-in, waits for its reply on
// a task of the shell's pool and opens the site's approval page in the browser.

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include <qv/core.h>

#include "shell/app.h"

namespace qv::app {

struct SignInSettings {
    // How long the command waits for the worker's reply; a worker busy in a long pass may answer
    // later than this, and the command then rejects with the busy text.
    std::chrono::milliseconds reply_wait = std::chrono::seconds(120);
};

inline constexpr std::string_view busy_text = "Quorvantile is busy; try again in a moment";

// Receives the reply within the limit, then drops the receiving end. None when the time ran out
// or the worker dropped the sending end without a reply.
std::optional<core::SignInReply> wait_sign_in_reply(core::Receiver<core::SignInReply> receiver,
                                                    std::chrono::milliseconds limit);

// Hands the command to a task of the pool and returns at once; the task answers `reply`.
void sign_in(App& app, std::shared_ptr<Reply> reply, const SignInSettings& settings);

}  // namespace qv::app
