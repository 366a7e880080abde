// gen-savedvars: writes a realistic saved-variables file of the companion addon, for tests,
// fuzzing seeds and benchmarks.
//
//   gen-savedvars [--seed N] [--scans N] [--rows M] [--encoding csv|deflate+base64] [--output FILE]

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "generators/savedvars_gen.h"

namespace {

// Prints the usage line to standard error and ends the program with code 2, so each call in the
// argument loop needs no return after it.
[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: gen-savedvars [--seed N] [--scans N] [--rows M] "
                 "[--encoding csv|deflate+base64] [--output FILE]\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    qv::gen::SavedVariablesOptions options;
    std::string output;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Every option takes a value, so an option given last without one ends in usage.
        if (i + 1 >= argc) usage();
        const std::string value = argv[++i];
        // strtoull and atoi give 0 for text that isn't a number, so "--rows abc" yields 0 rows
        // rather than an error.
        if (arg == "--seed") options.seed = std::strtoull(value.c_str(), nullptr, 10);
        else if (arg == "--scans") options.scans = std::atoi(value.c_str());
        else if (arg == "--rows") options.rows = std::atoi(value.c_str());
        else if (arg == "--encoding") options.encoding = value;
        else if (arg == "--output") output = value;
        else usage();
    }
    // Negative counts, or any encoding other than the two listed, end in usage.
    if (options.scans < 0 || options.rows < 0 || (options.encoding != "csv" && options.encoding != "deflate+base64")) {
        usage();
    }
    const auto file = qv::gen::saved_variables_file(options);
    if (output.empty()) {
        std::cout << file.text;
        return std::cout.good() ? 0 : 1;
    }
    std::ofstream out(output, std::ios::binary);
    out << file.text;
    // Closing before the check lets a failure while flushing the written text show in the stream
    // state.
    out.close();
    if (!out) {
        std::fprintf(stderr, "gen-savedvars: couldn't write %s: %s\n", output.c_str(), std::strerror(errno));
        return 1;
    }
    return 0;
}
