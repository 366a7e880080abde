// The update state's operations: the query behind update_ready, the check with its download and
// announcements, the install with its restart, and the two event payloads.
#include "updates/updates.h"

#include <semaphore>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <qv/log.h>

#include "updates/install.h"
#include "updates/lock.h"
#include "updates/updater.h"

namespace qv::app {

namespace {

spdlog::logger& logger() { return log::target("quorvantile_app_lib::updates"); }

// Holds check_lock from here to the end of the scope, on every path.
class CheckPermit {
public:
    // Acquire blocks while another check holds the semaphore, whether it runs on the thread
    // "updates" or on a task. The destructor releases it on every way out, early error returns
    // included.
    explicit CheckPermit(std::binary_semaphore& check_lock) : semaphore(check_lock) { semaphore.acquire(); }
    ~CheckPermit() { semaphore.release(); }
    CheckPermit(const CheckPermit&) = delete;
    CheckPermit& operator=(const CheckPermit&) = delete;

private:
    std::binary_semaphore& semaphore;
};

// Copies only the version and the notes, so the same shape comes from a freshly downloaded release
// and from the release already sitting in the slot.
UpdateInfo info_of(const Release& release) { return {.version = release.version, .notes = release.notes}; }

// No newer release, the release just downloaded, verified and stored, or the facility's error.
std::expected<std::optional<UpdateInfo>, std::string> download_update(App& app, Updates& updates) {
    // A new Updater is made for each check, so a bad setting (an endpoint that is not https, such
    // as an empty one) fails here before any request is sent.
    auto updater = Updater::create(updates.settings);
    if (!updater) return std::unexpected(updater.error());
    auto release = updater->check();
    if (!release) return std::unexpected(release.error());
    if (!*release) return std::nullopt;

    logger().info("downloading Quorvantile {}", (*release)->version);
    // The progress sums chunk lengths and takes the latest announced total each time. For example,
    // chunks of 100 and 50 with a total of 150 emit downloaded 100, then 150.
    UpdateProgress progress{.version = (*release)->version, .downloaded = 0, .total = std::nullopt};
    auto package = updater->download(**release, [&](std::uint64_t chunk, std::optional<std::uint64_t> total) {
        progress.downloaded += chunk;
        progress.total = total;
        app.emit("update-progress", serialize_update_progress(progress));
    });
    if (!package) return std::unexpected(package.error());
    // The manifest's notes are always replaced by the package's. Notes that the signature does not
    // cover are dropped here, with a warning, so they never reach UpdateInfo or the event.
    if ((*release)->notes && !package->notes)
        logger().warn("the notes of Quorvantile {} are not covered by its signature; they are not shown",
                      (*release)->version);
    (*release)->notes = std::move(package->notes);

    // The info is taken before the release is moved into the slot, since the move empties its
    // strings.
    UpdateInfo info = info_of(**release);
    {
        // The slot is filled under ready_mutex, so ready_update_info on another thread sees either
        // no release or the whole ReadyUpdate.
        auto lock = lock_update_state(updates.ready_mutex);
        updates.ready = ReadyUpdate{.release = std::move(**release), .bytes = std::move(package->bytes)};
    }
    return info;
}

}  // namespace

std::optional<UpdateInfo> ready_update_info(Updates& updates) {
    auto lock = lock_update_state(updates.ready_mutex);
    if (!updates.ready) return std::nullopt;
    return info_of(updates.ready->release);
}

CheckOutcome check_and_download(App& app) {
    Updates& updates = app.state<Updates>();
    CheckPermit permit(updates.check_lock);
    // A caller that waited on the permit behind a successful download returns that release here. A
    // release that is ready but not yet installed also stops any new download.
    if (auto ready = ready_update_info(updates)) return ready;

    auto downloaded = download_update(app, updates);
    // The prefix is added only here; the errors of download_update are the facility's own step
    // texts.
    if (!downloaded) return std::unexpected("Couldn't check for updates: " + downloaded.error());
    if (!*downloaded) return std::nullopt;

    const UpdateInfo& info = **downloaded;
    {
        // The slot is already filled, so a page reacting to the hook or to "update" finds
        // update_ready answering. An absent hook and an empty function are both skipped.
        auto lock = lock_update_state(updates.on_ready_mutex);
        if (updates.on_ready && *updates.on_ready) (*updates.on_ready)(app, info);
    }
    app.emit("update", serialize_update_info(info));
    return info;
}

std::string install_ready_update(App& app) {
    Updates& updates = app.state<Updates>();
    std::optional<ReadyUpdate> ready;
    {
        auto lock = lock_update_state(updates.ready_mutex);
        // The swap takes the release out under the lock. A second install call then finds the slot
        // empty, and the slot stays empty whatever the install's outcome.
        ready.swap(updates.ready);
    }
    if (!ready) return "No update is ready";

    // A target that cannot be resolved becomes the same kind of error as a failed install, so both
    // leave through the one return below.
    auto target = install_target(updates.settings.install);
    std::expected<void, std::string> installed =
        target ? install_package(*target, ready->bytes) : std::unexpected(target.error());
    // The package can be large; it is not needed past this point, whatever the outcome.
    ready.reset();
    if (!installed) return installed.error();

    // The new image starts with empty buffers: what this one logged must be out first.
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
    const auto& exec = updates.settings.install.exec;
    // exec returns only when it could not replace the image. Reaching the return means the new
    // file is already in place.
    std::string failure = exec ? exec(*target) : exec_with_same_arguments(*target);
    return "The update was installed, but Quorvantile couldn't restart: " + failure;
}

std::string serialize_update_info(const UpdateInfo& info) {
    nlohmann::ordered_json json;
    json["version"] = info.version;
    json["notes"] = info.notes ? nlohmann::ordered_json(*info.notes) : nlohmann::ordered_json(nullptr);
    // Indent -1 gives compact output, and ordered_json keeps "version" first. Non-ASCII is not
    // escaped, and invalid UTF-8 is replaced by U+FFFD instead of throwing.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string serialize_update_progress(const UpdateProgress& progress) {
    nlohmann::ordered_json json;
    json["version"] = progress.version;
    json["downloaded"] = progress.downloaded;
    json["total"] = progress.total ? nlohmann::ordered_json(*progress.total) : nlohmann::ordered_json(nullptr);
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qv::app
