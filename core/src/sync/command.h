/*
 * Each command the sync worker accepts is one alternative of SyncCommand. Only SignIn carries a
 * Sender, through which the worker answers. The others carry at most the new setting value or the
 * path to add or remove.
 */
#pragma once
// The worker's channel message.

#include <string>
#include <variant>

#include "channel.h"
#include "sign_in_types.h"

namespace qv::core {

namespace command {
struct SyncNow {};
struct SignIn {
    Sender<SignInReply> reply;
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
