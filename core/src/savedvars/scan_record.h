#pragma once
// One scan as the companion addon exports it, and the reading of its export table.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::core {

struct ScanRecord {
    std::string id{};  // never empty
    std::string addon{};
    std::string kind{};
    std::string market{};
    std::string region{};
    std::string realm{};
    std::string faction{};
    std::string version{};
    std::string encoding{};
    std::string data{};
    std::int64_t time = 0;
    std::int64_t auctions = 0;
    std::int64_t regionID = 0;
    std::int64_t realmID = 0;
    std::int64_t build = 0;
    std::int64_t interface = 0;

    friend bool operator==(const ScanRecord&, const ScanRecord&) = default;
};

struct Export {
    std::string addon{};
    std::int64_t format = 0;
    std::optional<std::int64_t> written;
    std::vector<ScanRecord> scans;

    friend bool operator==(const Export&, const Export&) = default;
};

}  // namespace qv::core
