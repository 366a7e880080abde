#include "sync/save_when_changed.h"

#include <fmt/format.h>

#include "state/state_file.h"

namespace qv::core {
namespace {

// Everything of the state that decides what a save does (the file's bytes, the keyring's entry,
// a file to keep aside), but the markets, which are compared by their identity instead: they are
// nearly all of the state's size.
State without_markets(const State& state) {
    State fields;
    fields.settings = state.settings;
    fields.session = state.session;
    fields.account = state.account;
    fields.uploads = state.uploads;
    fields.markets_etag = state.markets_etag;
    fields.last_download = state.last_download;
    fields.keyring_session = state.keyring_session;
    fields.keyring_unusable = state.keyring_unusable;
    fields.keep_aside_as = state.keep_aside_as;
    return fields;
}

// `last_download` is left out on purpose (see the header): it is written, but never the cause.
bool same_fields(const State& saved, const State& state) {
    return saved.settings == state.settings && saved.session == state.session && saved.account == state.account &&
           saved.uploads == state.uploads && saved.markets_etag == state.markets_etag &&
           saved.keyring_session == state.keyring_session && saved.keyring_unusable == state.keyring_unusable &&
           saved.keep_aside_as == state.keep_aside_as;
}

}  // namespace

void save_state_when_changed(SyncEngine& engine, std::int64_t now) {
    if (!engine.credentials) fatal("the engine has no credential store");
    const auto path = state_path(engine.data_dir);
    if (const auto& last = engine.last_save; last && last->markets == markets_identity(engine.state.markets) &&
                                             same_fields(last->fields, engine.state) && file_stamp(path) == last->file)
        return;

    engine.last_save.reset();
    if (auto saved = save_state(engine.state, engine.data_dir, *engine.credentials); !saved) {
        report_problem(engine, now, fmt::format("Couldn't save settings: {}", saved.error().text()));
        return;
    }
    if (const auto written = file_stamp(path)) note_state_on_disk(engine, *written);
}

void note_state_on_disk(SyncEngine& engine, const FileStamp& file) {
    engine.last_save = SavedState{without_markets(engine.state), markets_identity(engine.state.markets), file};
}

}  // namespace qv::core
