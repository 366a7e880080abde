/*
 * Splits a slash-separated pattern into components, then walks the file system depth first,
 * starting from the root or the current directory. Literal components are joined on without being
 * checked; at each "*" component the directory is listed. Results collect in the Matcher's out_,
 * which run() moves out, so each Matcher gives one run. A directory that cannot be listed becomes
 * an error entry, and the walk goes on with its siblings.
 */
#include "discovery/glob.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace qv::core {
namespace {

namespace fs = std::filesystem;

struct Pattern {
    bool absolute = false;
    std::vector<std::string> components;
};

// Repeated separators are skipped and make no empty components: "/a//b/" gives an absolute pattern
// with ["a", "b"]. A component such as "a*" makes the whole pattern unusable, and so does a text
// of only separators.
std::optional<Pattern> parse(const std::string& text) {
    Pattern p;
    p.absolute = !text.empty() && text.front() == '/';
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == '/') ++i;
        if (i >= text.size()) break;
        std::size_t end = text.find('/', i);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(i, end - i);
        if (part != "*" && part.find('*') != std::string::npos) return std::nullopt;
        p.components.push_back(std::move(part));
        i = end;
    }
    if (p.components.empty()) return std::nullopt;
    return p;
}

class Matcher {
public:
    explicit Matcher(const Pattern& pattern) : pattern_(pattern) {}

    std::vector<WildcardMatch> run() {
        expand(pattern_.absolute ? fs::path("/") : fs::path(), 0);
        return std::move(out_);
    }

private:
    // Matches the components from level on, below base; when level equals the component count,
    // base itself is a full match.
    void expand(const fs::path& base, std::size_t level) {
        std::error_code ec;
        if (level == pattern_.components.size()) {
            // A dangling link still is a match; whoever asked decides what counts.
            if (fs::exists(fs::symlink_status(base, ec))) out_.push_back({base, {}});
            return;
        }
        const std::string& component = pattern_.components[level];
        if (component != "*") {
            expand(base / component, level + 1);
            return;
        }
        // A relative pattern starts from an empty base, which cannot be listed, so "." is listed.
        // The names are still joined onto the empty base, which gives "name" and not "./name".
        const fs::path listed = base.empty() ? fs::path(".") : base;
        std::vector<std::string> names;
        fs::directory_iterator it(listed, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec))
            names.push_back(it->path().filename().native());
        if (ec) {
            out_.push_back({listed, ec});
            return;
        }
        // std::string compares as unsigned bytes: no locale can reorder the matches.
        std::sort(names.begin(), names.end());
        // At the last level every entry matches, files included. At earlier levels only
        // directories (links followed) are entered, and a status error counts as not a directory.
        const bool last = level + 1 == pattern_.components.size();
        for (const std::string& name : names) {
            const fs::path next = base / name;
            // Only a directory has a next level; anything else simply does not match deeper.
            if (!last && !fs::is_directory(next, ec)) continue;
            expand(next, level + 1);
        }
    }

    const Pattern& pattern_;
    std::vector<WildcardMatch> out_;
};

}  // namespace

std::optional<std::vector<WildcardMatch>> match_wildcard(const std::filesystem::path& pattern) {
    const auto parsed = parse(pattern.native());
    if (!parsed) return std::nullopt;
    return Matcher(*parsed).run();
}

}  // namespace qv::core
