#pragma once
// The credential store on the desktop keyring, reached through the freedesktop Secret Service on
// the session bus (libsecret). One item per data directory, found and made by exactly the two
// attributes `service` and `username`, created in the collection with the alias "default".

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "secrets/credential_store.h"

namespace qv::core {

// The only session we accept: the token must never cross the bus in the clear, and libsecret
// quietly settles for a "plain" session when the service refuses this one.
inline constexpr std::string_view secret_session_algorithm = "dh-ietf1024-sha256-aes128-cbc-pkcs7";

// What every operation of the process-wide store gives once its set-up failed.
inline constexpr std::string_view no_credential_store = "no credential store";

// Connects to the Secret Service on the session bus and opens an encrypted session; a service
// that offers only a plain session is refused with a text. Each call makes a connection of its
// own; the program itself uses default_credential_store().
std::expected<std::unique_ptr<CredentialStore>, std::string> create_secret_service_store();

// The process-wide store. Its set-up runs once, at the first operation (concurrent first callers
// wait for it), and is never retried: when it fails, "no credential store: {}" is logged once at
// warn level and every operation from then on fails with "no credential store".
CredentialStore& default_credential_store();

}  // namespace qv::core
