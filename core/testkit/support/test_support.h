#pragma once
// Shared helpers of the core's tests.

#include <filesystem>
#include <string>
#include <string_view>

namespace qv::test {

// A fresh directory under the system's temporary folder, removed with everything in it when the
// object goes away. Tests write only below it.
class TempDir {
public:
    TempDir();
    // The same under another folder (a benchmark prefers memory-backed /dev/shm).
    explicit TempDir(const std::filesystem::path& base);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

// Sets an environment variable for the object's lifetime and restores the old value after.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    bool had_old_ = false;
    std::string old_;
};

}  // namespace qv::test
