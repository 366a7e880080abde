/*
 * Wraps the minisign command-line tool. Each SigningKey generates a password-less key pair into
 * its own temporary folder. sign writes the bytes to a fixed file name, signs it with the given
 * trusted comment, and returns the signature file's text. Because the file names are reused, each
 * call overwrites the previous package and signature.
 */
#include "support/signing.h"

#include <stdexcept>

#include <sodium.h>

namespace qv::test {

SigningKey::SigningKey() {
    // -W makes the secret key password-less, so signing later needs no input on stdin, which is
    // /dev/null.
    const auto made = run_program({"minisign", "-G", "-W", "-p", (dir / "key.pub").string(), "-s", (dir / "key.sec").string()});
    if (made.exit_code != 0) throw std::runtime_error("minisign -G failed: " + made.output);
}

std::string SigningKey::setting() const { return base64(read_file(dir / "key.pub")); }

std::string SigningKey::sign(const std::string& bytes, const std::string& trusted_comment, bool legacy) const {
    const auto package = dir / "package";
    const auto signature = dir / "package.minisig";
    write_file(package, bytes);
    std::vector<std::string> argv = {"minisign", "-S", "-s", (dir / "key.sec").string(), "-m", package.string(),
                                     "-x", signature.string(), "-t", trusted_comment};
    // -l requests minisign's legacy signature format.
    if (legacy) argv.push_back("-l");
    const auto signed_ = run_program(argv);
    if (signed_.exit_code != 0) throw std::runtime_error("minisign -S failed: " + signed_.output);
    return read_file(signature);
}

std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // sodium_base64_ENCODED_LEN counts the terminating NUL, so one character is removed to leave
    // only the Base64 text.
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

}  // namespace qv::test
