#pragma once
// The worker's channel message.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include <qv/channel.h>
#include <qv/error.h>
#include <qv/status.h>

namespace qv::core {

// The worker's answer to SignIn: the code and the approval address, or what stopped the start.
using SignInReply = std::expected<SignInPrompt, CoreError>;

namespace command {
struct SyncNow {};
struct SignIn {
    Sender<SignInReply> reply;
    // Whether the sender will open the approval address in the browser; a sign-in whose page it
    // refuses can never be approved, so the worker ends it at once. Unset: every address.
    std::function<bool(std::string_view address)> opens_address = {};
};
struct SignOut {};
struct SetShare {
    bool share;
};
struct SetStaging {
    bool staging;
};
struct SetAutoUpdate {
    bool auto_update;
};
struct AddPath {
    std::string path;
};
struct RemovePath {
    std::string path;
};
struct FilesChanged {};
struct Quit {};
}  // namespace command

using SyncCommand = std::variant<command::SyncNow, command::SignIn, command::SignOut, command::SetShare,
                                 command::SetStaging, command::SetAutoUpdate, command::AddPath,
                                 command::RemovePath, command::FilesChanged, command::Quit>;

}  // namespace qv::core
