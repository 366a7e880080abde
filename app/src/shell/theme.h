#pragma once
// The desktop's colour-scheme preference, read from the settings portal.

namespace qv::app::shell {

// True when org.freedesktop.appearance color-scheme says "prefer dark" (1). Without a portal, or
// when it does not answer within a second, the light theme stays.
bool desktop_prefers_dark();

}  // namespace qv::app::shell
