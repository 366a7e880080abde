#pragma once
// The process's write counters from /proc/self/io, for benchmarks that must show what a pass
// writes: bytes handed to write() ("wchar") and bytes sent towards storage ("write_bytes").

#include <fstream>
#include <string>

namespace qv::bench {

struct WrittenBytes {
    double wchar = 0;
    double write_bytes = 0;
};

inline WrittenBytes written_bytes() {
    WrittenBytes bytes;
    std::ifstream io("/proc/self/io");
    std::string name;
    double value = 0;
    while (io >> name >> value) {
        if (name == "wchar:") bytes.wchar = value;
        if (name == "write_bytes:") bytes.write_bytes = value;
    }
    return bytes;
}

}  // namespace qv::bench
