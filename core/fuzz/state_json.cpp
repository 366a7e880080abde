// Any text that reads as state.json writes back to a text that reads as the same state and
// writes back to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "state/state_json.h"

namespace {

std::string text_of(const qv::core::State& state) {
    qv::core::json::Writer out;
    write_json(out, state);
    return std::string(out.bytes());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto state = qv::core::parse_state(input);
    if (!state) return 0;
    // The file's session is written back only while no keyring holds it.
    state->keyring_unusable = true;
    const std::string first = text_of(*state);
    auto again = qv::core::parse_state(first);
    if (!again) std::abort();
    again->keyring_unusable = true;
    // NaN cannot come from a file, so == is exact.
    if (!(*state == *again) || text_of(*again) != first) std::abort();
    return 0;
}
