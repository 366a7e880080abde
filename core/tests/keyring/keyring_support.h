#pragma once
// Helpers of the keyring tests: the mode ctest set (QV_KEYRING_MODE), what the secrets
// logger printed, and direct access to the keyring past the store under test.

#include <map>
#include <string>
#include <vector>

#include "support/log_capture.h"

namespace qv::test {

enum class KeyringMode { Keyring, None, Unknown };

// From QV_KEYRING_MODE: "keyring" (an unlocked gnome-keyring on a private bus) or "none" (a
// private bus without any Secret Service).
KeyringMode keyring_mode();

using LoggedLine = CapturedLine;

// Every line logged on "quorvantile_core::secrets" since the binary started (the capture is
// installed before the first test runs).
std::vector<LoggedLine> secrets_log();

using Attributes = std::map<std::string, std::string>;

struct KeyringItem {
    std::string object_path;
    Attributes attributes;
    std::string secret;
};

// Items of every collection whose attributes include all of `attributes`, with their secrets
// and the attributes that clients gave them (without the generic schema that gnome-keyring
// itself may add).
std::vector<KeyringItem> find_items(const Attributes& attributes);

// Creates an item with exactly these attributes in the default collection, never replacing one
// that is there already.
void create_item(const Attributes& attributes, const std::string& secret);

// The object path of the collection behind the alias "default".
std::string default_collection_path();

}  // namespace qv::test
