#pragma once
// Running the outside programs a test needs (openssl, minisign, the install probe) to their end.
// The temporary folders and file helpers are the core tests' own.

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace qv::test {

struct ProgramResult {
    int exit_code = -1;  // -1: did not exit normally
    std::string output;  // standard output and standard error together
};

// Runs argv[0] (looked up in PATH) and waits for it.
ProgramResult run_program(const std::vector<std::string>& argv);

}  // namespace qv::test
