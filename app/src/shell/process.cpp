/*
 * Reads the process's arguments from the kernel and ends or replaces the process. Every ending
 * goes through flush_logs and then _exit or execv. Buffered log records therefore reach their
 * sinks, while static destructors and atexit handlers never run.
 */
#include "shell/process.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <qv/log.h>
#include <spdlog/spdlog.h>

#include "shell/own_executable.h"

namespace qv::app::shell {

std::vector<std::string> process_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all;
    char buffer[4096];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) all.append(buffer, static_cast<std::size_t>(in.gcount()));
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        const std::size_t end = all.find('\0', start);
        // Example: "q\0--hidden\0" splits into "q" and "--hidden"; the trailing NUL ends the loop,
        // and an empty argument between two NULs is kept.
        args.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return args;
}

void flush_logs() {
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
    std::fflush(stdout);
    std::fflush(stderr);
}

void end_process(int code) {
    flush_logs();
    _exit(code);
}

void restart_process(void (*before_exec)(void*), void* data) {
    auto program = own_executable();
    if (!program) {
        qv::log::target("quorvantile_shell").error("couldn't restart: {}", program.error());
        end_process(1);
    }
    std::vector<std::string> args = process_arguments();
    if (args.empty()) args.push_back(program->string());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    flush_logs();
    if (before_exec) before_exec(data);
    execv(program->c_str(), argv.data());
    // execv returns only on failure; errno is saved before logging can change it.
    const int error = errno;
    qv::log::target("quorvantile_shell").error("couldn't restart {}: {}", program->string(), std::strerror(error));
    end_process(1);
}

}  // namespace qv::app::shell
