#pragma once
// The tray menu's items and the views that show them (the exported D-Bus menu, or the GTK menu
// of the fallback icon). Items are recorded at once on the caller's thread, so `items()` and the
// next insertion's position always see them; the views get them on the main thread, in the same
// order, so every view ends up with exactly the list that `items()` reports.

#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/app.h"

namespace qv::app::tray {

// One way of showing the menu. Called on the main thread only.
class MenuView {
public:
    virtual ~MenuView() = default;
    virtual void insert(const MenuItem& item, std::size_t position) = 0;
};

class TrayMenu final : public Menu, public std::enable_shared_from_this<TrayMenu> {
public:
    explicit TrayMenu(std::vector<MenuItem> items);

    // A position past the end is refused rather than clamped: the caller's idea of the menu is
    // wrong, and silently putting the item elsewhere would hide that.
    std::expected<void, std::string> insert(MenuItem item, std::size_t position) override;
    std::vector<MenuItem> items() const override;

    // Main thread. The view gets every item so far, then each later insertion. The menu keeps
    // only a weak reference: a view that is gone is skipped.
    void attach(const std::shared_ptr<MenuView>& view);

private:
    struct Insertion {
        MenuItem item;
        std::size_t position;
    };
    void apply_pending();
    void apply_pending_locked();

    mutable std::mutex mutex;  // guards `recorded` and `pending`
    std::vector<MenuItem> recorded;
    std::deque<Insertion> pending;

    std::mutex apply_mutex;  // guards `shown` and `views`
    std::vector<MenuItem> shown;
    std::vector<std::weak_ptr<MenuView>> views;
};

}  // namespace qv::app::tray
