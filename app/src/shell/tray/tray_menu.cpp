/*
 * Keeps two copies of the items. `recorded` changes at once on the caller's thread, under `mutex`.
 * `shown` changes on the main thread, under `apply_mutex`, by replaying the `pending` insertions
 * into every attached view. attach drains `pending` before copying `shown`, so a new view starts
 * from the current list and never gets an insertion twice.
 */
#include "shell/tray/tray_menu.h"

#include <fmt/format.h>
#include <utility>

#include "shell/tray/main_thread.h"

namespace qv::app::tray {

TrayMenu::TrayMenu(std::vector<MenuItem> items) : recorded(items), shown(std::move(items)) {}

std::expected<void, std::string> TrayMenu::insert(MenuItem item, std::size_t position) {
    {
        std::lock_guard lock(mutex);
        // Equal to the size means appending. With 3 items, positions 0 to 3 are accepted and 4 is
        // refused.
        if (position > recorded.size()) {
            return std::unexpected(fmt::format(
                "can't insert the menu item \"{}\" at position {}: the menu has {} items", item.id,
                position, recorded.size()));
        }
        recorded.insert(recorded.begin() + static_cast<std::ptrdiff_t>(position), item);
        pending.push_back({std::move(item), position});
    }
    // Scheduled after `mutex` is released, and run only while the menu is still alive.
    run_on_main_while_alive(weak_from_this(), &TrayMenu::apply_pending);
    return {};
}

std::vector<MenuItem> TrayMenu::items() const {
    std::lock_guard lock(mutex);
    return recorded;
}

void TrayMenu::attach(const std::shared_ptr<MenuView>& view) {
    std::lock_guard lock(apply_mutex);
    apply_pending_locked();
    // Inserting at positions 0 to n-1 in order builds the view's list by appending.
    for (std::size_t i = 0; i < shown.size(); ++i) view->insert(shown[i], i);
    views.push_back(view);
}

void TrayMenu::apply_pending() {
    std::lock_guard lock(apply_mutex);
    apply_pending_locked();
}

void TrayMenu::apply_pending_locked() {
    // One task may find several insertions (and a later task none): what counts is that they are
    // applied in the order they were recorded.
    std::deque<Insertion> batch;
    {
        std::lock_guard lock(mutex);
        // The swap holds `mutex` only briefly, so insertions from other threads aren't held up by
        // the views. New insertions land in the emptied `pending`.
        batch.swap(pending);
    }
    for (const Insertion& insertion : batch) {
        // Each position was valid against `recorded` when it was inserted, and `shown` replays the
        // same insertions in the same order, so it is valid here too.
        const auto at = shown.begin() + static_cast<std::ptrdiff_t>(insertion.position);
        shown.insert(at, insertion.item);
        std::erase_if(views, [](const std::weak_ptr<MenuView>& view) { return view.expired(); });
        for (const auto& weak : views) {
            if (auto view = weak.lock()) view->insert(insertion.item, insertion.position);
        }
    }
}

}  // namespace qv::app::tray
