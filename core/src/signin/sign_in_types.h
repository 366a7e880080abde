#pragma once
// The device sign-in's records as the worker sees them.

#include <string>
#include <variant>

#include <qv/channel.h>
#include <qv/command.h>
#include <qv/error.h>
#include <qv/status.h>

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

}  // namespace qv::core
