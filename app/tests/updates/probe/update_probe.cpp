// A stand-in for the program in the install tests: it prints its version and process id, checks
// the release host it is given, installs what it finds over itself and restarts into it. The
// "old" and the "new" build differ only in their version.
//
//   update_probe <endpoint> <key setting file> <CA file>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "support/fake_app.h"
#include "updates/updates.h"

int main(int argc, char** argv) {
    std::printf("version %s pid %d\n", QV_PROBE_VERSION, static_cast<int>(::getpid()));
    std::fflush(stdout);
    if (argc != 4) return 2;
    std::ifstream key_file(argv[2]);
    qv::app::UpdaterSettings settings;
    settings.endpoint = argv[1];
    std::getline(key_file, settings.public_key);
    settings.current_version = QV_PROBE_VERSION;
    settings.ca_file = argv[3];

    qv::app::test::FakeApp app{qv::app::test::without_shell};
    app.manage(std::make_shared<qv::app::Updates>(std::move(settings)));
    const auto outcome = qv::app::check_and_download(app);
    if (!outcome) {
        std::printf("check failed: %s\n", outcome.error().c_str());
        return 1;
    }
    if (!*outcome) {
        std::printf("no newer release\n");
        return 0;
    }
    std::fflush(stdout);
    const std::string first = qv::app::install_ready_update(app);
    std::printf("install failed: %s\n", first.c_str());
    const std::string second = qv::app::install_ready_update(app);
    std::printf("second install: %s\n", second.c_str());
    return 3;
}
