#pragma once
// The sandboxed interpreter that runs one saved-variables file: a fresh Lua 5.1 state per file
// with a memory limit, an instruction budget and a wall-clock deadline, from which only the
// converted value of QuorvantileExport comes out.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <qv/error.h>
#include "savedvars/value_tree.h"

struct lua_State;
struct lua_Debug;

namespace qv::core {

// The bounds of one read. The defaults are the real ones; tests and fuzzing shorten them.
struct SandboxLimits {
    // Bytes the interpreter may hold at once.
    std::size_t memory_bytes = std::size_t{512} * 1024 * 1024;
    // The budget: hook_budget units of budget_unit instructions, 5,000 x 100,000 = 500 million;
    // the instruction after the last unit raises.
    int budget_unit = 100'000;
    std::uint32_t hook_budget = 5'000;
    // Instructions between two calls of the hook, a divisor of budget_unit. Much finer than the
    // unit because the hook is where the deadline is seen, and one instruction can take tens of
    // milliseconds without allocating: concatenating a 64 MiB string whose result is already
    // interned copies and compares 64 MiB and finds the old string again.
    int hook_step = 100;
    // An instruction count says nothing about time when each instruction copies a huge string.
    std::chrono::milliseconds deadline{20'000};
    // Nesting levels of QuorvantileExport (the value itself is level 1).
    std::size_t max_depth = 200;
    // Bytes of the converted tree (nodes, keys and texts); shared sub-tables count every time they
    // are reached, which is what stops one doubled 60 times.
    std::size_t max_tree_bytes = std::size_t{512} * 1024 * 1024;
};

inline constexpr std::string_view too_long_message = "saved variables took too long to load";

// Where a chunk's bytes come from, piece by piece, so that a large file need not lie in memory
// whole beside the interpreter's own copy of its contents.
class ChunkSource {
public:
    virtual ~ChunkSource() = default;
    // The next piece, valid until the following call; empty at the end. Never throws: it is
    // called from inside the interpreter.
    virtual std::string_view next() noexcept = 0;
};

// Runs the chunk and converts the global QuorvantileExport, read raw. None when it is nil. Every
// failure is a SavedVariables error.
Result<std::optional<ValueTree>> run_saved_variables_chunk(ChunkSource& source, const SandboxLimits& limits);
Result<std::optional<ValueTree>> run_saved_variables_chunk(std::string_view bytes, const SandboxLimits& limits);

// Installs the count hook of the sandbox on the state every `step` instructions, replacing any
// hook it had. Only for states made by run_saved_variables_chunk: the hook finds its counter
// through the state's allocator.
void install_lua_hook(lua_State* state, int step);

// The hook: counts instructions against the budget and checks the deadline; past either it raises
// "saved variables took too long to load" and from then on does so at every instruction.
void lua_hook_callback(lua_State* state, lua_Debug* debug);

}  // namespace qv::core
