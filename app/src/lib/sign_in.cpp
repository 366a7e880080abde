#include "lib/sign_in.h"

#include <exception>

#include <fmt/format.h>

#include "lib/shared.h"
#include "lib/sign_in_address.h"

namespace qv::app {

std::optional<core::SignInReply> wait_sign_in_reply(core::Receiver<core::SignInReply> receiver,
                                                    std::chrono::milliseconds limit) {
    auto received = receiver.recv_timeout(limit);
    if (!received) return std::nullopt;
    return std::move(*received);
}

namespace {

void answer(App& app, Reply& reply, const std::optional<core::SignInReply>& outcome) {
    if (!outcome) return reply.reject(std::string(busy_text));
    if (!*outcome) return reply.reject(outcome->error().text());
    const std::string& address = (*outcome)->url;
    // The code is not needed here: the page reads it from the next Status.
    if (!is_allowed_sign_in_address(address))
        return reply.reject(fmt::format("The site sent an unexpected sign-in page: {}", address));
    if (auto opened = app.open_url(address); !opened) return reply.reject(opened.error());
    reply.resolve("null");
}

}  // namespace

void sign_in(App& app, std::shared_ptr<Reply> reply, const SignInSettings& settings) {
    auto started = app.spawn([&app, reply, limit = settings.reply_wait] {
        auto [sender, receiver] = core::make_channel<core::SignInReply>();
        // The worker gets the only sending end: when it drops the command, the wait ends at once.
        post_command(app.state<Shared>(), core::command::SignIn{std::move(sender), is_allowed_sign_in_address});
        std::optional<core::SignInReply> outcome;
        try {
            outcome = wait_sign_in_reply(std::move(receiver), limit);
        } catch (const std::exception& error) {
            return reply->reject(fmt::format("the sign-in wait did not complete: {}", error.what()));
        }
        answer(app, *reply, outcome);
    });
    // Nothing was posted: the worker starts no sign-in that nobody waits for.
    if (!started) reply->reject(started.error());
}

}  // namespace qv::app
