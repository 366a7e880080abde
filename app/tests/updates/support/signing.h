#pragma once
// Throwaway minisign keys made by the real minisign tool, and packages signed with them.

#include <filesystem>
#include <string>

#include "support/process.h"

namespace qv::test {

class SigningKey {
public:
    SigningKey();
    // The program's key setting: the Base64 of the public key file.
    std::string setting() const;
    // The signature file's text for the bytes, with this trusted comment.
    std::string sign(const std::string& bytes, const std::string& trusted_comment, bool legacy = false) const;
    std::filesystem::path secret_key() const { return dir / "key.sec"; }

private:
    TempDir dir;
};

std::string base64(const std::string& bytes);

}  // namespace qv::test
