/*
 * Runs an external program found through PATH and waits for it to finish. Its stdout and stderr
 * are merged into one file in a temporary folder, and its stdin is /dev/null, so a child that
 * reads input gets end-of-file and does not block.
 */
#include "support/process.h"

#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>


extern char** environ;

namespace qv::test {

ProgramResult run_program(const std::vector<std::string>& argv) {
    TempDir dir;
    const auto output = dir / "output";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Descriptor 2 is duplicated from 1 after 1 has been opened on the output file, so both
    // streams land in the same file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ProgramResult result;
    // If the spawn fails, exit_code stays -1 and the output holds only the message.
    if (rc != 0) {
        result.output = "couldn't start " + argv[0];
        return result;
    }
    int status = 0;
    // waitpid is retried until it succeeds, for example after an interrupted call.
    while (waitpid(pid, &status, 0) < 0) {
    }
    // A child killed by a signal leaves exit_code at -1.
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    result.output = read_file(output);
    return result;
}

}  // namespace qv::test
