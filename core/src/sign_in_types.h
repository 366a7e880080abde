#pragma once
// The device sign-in's records as the worker sees them.

#include <string>
#include <variant>

#include "channel.h"
#include "error.h"
#include "sync/status.h"

namespace qv::core {

// The one message of a sign-in's polling thread.
struct SignInOutcome {
    enum class Kind { Token, Refused, Expired, Error };
    Kind kind = Kind::Error;
    std::string text;  // the access token for Token, the description for Error
};

struct PendingSignIn {
    Receiver<SignInOutcome> receiver;
    std::string code;
    std::string url;
};

// The worker's answer to SignIn: the code and the approval address, or what stopped the start.
using SignInReply = std::expected<SignInPrompt, CoreError>;

}  // namespace qv::core
