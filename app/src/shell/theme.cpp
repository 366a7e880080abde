/*
 * Asks the desktop settings portal on the session bus for the appearance color-scheme and reports
 * whether it is the dark preference. The newer ReadOne is tried first and Read only when that
 * yields no reply; color_scheme_of then strips the variant wrappers down to the number. A missing
 * bus, a missing reply or a value that is not a uint32 all end as false.
 */
#include "shell/theme.h"

#include <gio/gio.h>

namespace qv::app::shell {

namespace {

// Each portal call blocks the caller for at most this long, so with the fallback to Read a silent
// portal can cost up to two seconds.
constexpr int portal_timeout_ms = 1000;

// Unwraps the variants around the value: ReadOne answers (v), the older Read answers (v) of v.
guint32 color_scheme_of(GVariant* answer) {
    GVariant* value = g_variant_get_child_value(answer, 0);
    while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(value);
        g_variant_unref(value);
        value = inner;
    }
    guint32 scheme = 0;
    // Any other type, or no value at all, leaves scheme at 0, which desktop_prefers_dark reads as
    // not dark.
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) scheme = g_variant_get_uint32(value);
    if (value) g_variant_unref(value);
    return scheme;
}

GVariant* read_setting(GDBusConnection* bus, const char* method) {
    // With NO_AUTO_START a portal service that isn't already running is not launched, so the call
    // simply fails and returns null.
    return g_dbus_connection_call_sync(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                       "org.freedesktop.portal.Settings", method,
                                       g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"),
                                       nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, portal_timeout_ms, nullptr, nullptr);
}

}  // namespace

bool desktop_prefers_dark() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* answer = read_setting(bus, "ReadOne");
    if (!answer) answer = read_setting(bus, "Read");
    g_object_unref(bus);
    if (!answer) return false;
    const bool dark = color_scheme_of(answer) == 1;
    g_variant_unref(answer);
    return dark;
}

}  // namespace qv::app::shell
