/*
 * Answers setup's two start questions from one stat call and the argument list.
 */
#include "lib/start_rules.h"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>

namespace qv::app {

bool is_first_run(const std::filesystem::path& state_file) {
    struct stat metadata{};
    return ::stat(state_file.c_str(), &metadata) != 0;
}

bool starts_hidden(bool first_run, const std::vector<std::string>& arguments) {
    if (first_run || arguments.empty()) return false;
    // The empty check keeps std::next within range; index 0 is skipped, so ["qv", "--hidden"]
    // hides.
    return std::find(std::next(arguments.begin()), arguments.end(), "--hidden") != arguments.end();
}

}  // namespace qv::app
