#pragma once
// Running the outside programs a test needs (openssl, minisign, the install probe) to their end.

#include <filesystem>
#include <string>
#include <vector>

namespace qv::test {

struct ProgramResult {
    int exit_code = -1;  // -1: did not exit normally
    std::string output;  // standard output and standard error together
};

// Runs argv[0] (looked up in PATH) and waits for it.
ProgramResult run_program(const std::vector<std::string>& argv);

// A fresh folder under the system's temporary folder, removed with its contents at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return dir; }
    std::filesystem::path operator/(const std::string& name) const { return dir / name; }

private:
    std::filesystem::path dir;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace qv::test
