// The saved-variables sandbox.
//
// We link the C++ build of Lua 5.1 (liblua5.1-c++): there lua_error throws a C++ exception
// instead of calling longjmp, so the destructors of our frames between a raise and the protected
// call that catches it still run. The conversion builds std::vector/std::string trees while Lua
// can raise under it (lua_checkstack, a memory error past the deadline); with longjmp those would
// leak or corrupt. Two consequences shape the code below:
//  - no catch (...) anywhere Lua can unwind through: it would swallow the interpreter's own
//    exception (a lua_longjmp pointer, not a std::exception) and break its error handling;
//  - no C++ exception may leave our C functions into the interpreter: it catches everything and
//    would treat a std::bad_alloc as an unknown error status. We catch std::bad_alloc ourselves.
// Its symbols have C linkage, so the headers are included through lua.hpp.

#include "savedvars/lua_sandbox.h"

#include <lua.hpp>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "fs/paths.h"
#include "text/utf8.h"

namespace qv::core {

namespace {

using Clock = std::chrono::steady_clock;

// Everything the allocator, the hook and our xpcall share. Reached from the state through the
// allocator's user data (lua_getallocf), so it needs no registry entry that the chunk could touch.
struct SandboxState {
    const SandboxLimits& limits;
    Clock::time_point deadline;
    std::size_t used = 0;
    int steps = 0;                // hook calls within the current budget unit
    std::uint32_t units = 0;      // budget units used
    // Set once the budget is spent or the deadline has passed; it is never cleared. From then on
    // the hook raises at every instruction and every allocation that grows fails.
    bool stopped = false;
    lua_State* main = nullptr;

    void stop() {
        stopped = true;
        // The allocator cannot tell which thread runs; the main one at least raises at its next
        // instruction, every other at its next hook call, which then sets its own count to 1.
        if (main != nullptr) lua_sethook(main, lua_hook_callback, LUA_MASKCOUNT, 1);
    }
};

// Registry key of the budget's message, created before the chunk runs so that raising it later
// needs no allocation (allocations fail once the read is stopped).
const char too_long_key = 0;

SandboxState& sandbox_of(lua_State* L) {
    void* ud = nullptr;
    lua_getallocf(L, &ud);
    return *static_cast<SandboxState*>(ud);
}

// Blocks this large (the long strings of scan data, the lexer's buffer while it reads one) get
// pages of their own: growing one is a remap rather than a copy, and freeing one gives its pages
// back at once, so the interpreter's copy of a string released during the conversion stops
// counting against the process's peak. Whether a block is mapped follows from its size alone,
// which Lua always passes back.
constexpr std::size_t mapped_from = std::size_t{1} << 20;

std::size_t page_rounded(std::size_t size) {
    constexpr std::size_t page = 4096;
    return (size + page - 1) & ~(page - 1);
}

void* map_block(std::size_t size) {
    void* block = ::mmap(nullptr, page_rounded(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    // Tens of megabytes touched once: fewer, larger pages fault far less. Only a hint.
    ::madvise(block, page_rounded(size), MADV_HUGEPAGE);
    return block;
}

void* resize_block(void* ptr, std::size_t old_size, std::size_t new_size) {
    const bool was_mapped = ptr != nullptr && old_size >= mapped_from;
    const bool mapped = new_size >= mapped_from;
    if (!was_mapped && !mapped) return std::realloc(ptr, new_size);
    if (was_mapped && mapped) {
        void* moved = ::mremap(ptr, page_rounded(old_size), page_rounded(new_size), MREMAP_MAYMOVE);
        if (moved != MAP_FAILED) return moved;
        // Lua relies on a shrink never failing; the old block is still big enough.
        return new_size <= old_size ? ptr : nullptr;
    }
    if (mapped) {  // a growing small block
        void* block = map_block(new_size);
        if (block == nullptr) return nullptr;
        if (ptr != nullptr) std::memcpy(block, ptr, old_size);
        std::free(ptr);
        return block;
    }
    // A mapped block shrinking below the line must leave its pages, or a later free would hand
    // them to free(); a malloc of less than a megabyte failing leaves nothing to fall back on.
    void* block = std::malloc(new_size);
    if (block == nullptr) fatal("out of memory");
    std::memcpy(block, ptr, new_size);
    ::munmap(ptr, page_rounded(old_size));
    return block;
}

void* sandbox_alloc(void* ud, void* ptr, std::size_t old_size, std::size_t new_size) {
    auto& st = *static_cast<SandboxState*>(ud);
    if (new_size == 0) {
        if (ptr != nullptr && old_size >= mapped_from)
            ::munmap(ptr, page_rounded(old_size));
        else
            std::free(ptr);
        st.used -= old_size;
        return nullptr;
    }
    if (new_size > old_size) {
        if (st.stopped) return nullptr;
        // Checked here as well as in the hook: a loop of huge string copies allocates far more
        // often than it reaches the hook.
        if (Clock::now() >= st.deadline) {
            st.stop();
            return nullptr;
        }
        if (new_size - old_size > st.limits.memory_bytes - st.used) return nullptr;
    }
    void* moved = resize_block(ptr, old_size, new_size);
    if (moved == nullptr) {
        // Lua relies on a shrink never failing; the old block is still big enough.
        if (new_size <= old_size && old_size < mapped_from) moved = ptr;
        else return nullptr;
    }
    st.used = st.used - old_size + new_size;
    return moved;
}

[[noreturn]] int raise_too_long(lua_State* L) {
    lua_pushlightuserdata(L, const_cast<char*>(&too_long_key));
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_error(L);
    std::abort();  // lua_error does not return
}

std::string error_text(lua_State* L, int index) {
    switch (lua_type(L, index)) {
        case LUA_TSTRING: {
            std::size_t size = 0;
            const char* text = lua_tolstring(L, index, &size);
            return {text, size};
        }
        case LUA_TNUMBER: return number_text(static_cast<double>(lua_tonumber(L, index)));
        default: return std::string("error object is a ") + lua_typename(L, lua_type(L, index)) + " value";
    }
}

// The chunk's xpcall. Stock Lua runs the handler at the point of the raise; for an error raised in
// the hook that is while hooks are off, so a handler that loops could never be stopped. Ours runs
// the handler after the protected call has returned, with the hook live, and passes the budget's
// error on untouched once the read is stopped. Same results otherwise: true and f's results, or
// false and the handler's first result ("error in error handling" when the handler fails).
int sandbox_xpcall(lua_State* L) {
    luaL_checkany(L, 2);
    lua_settop(L, 2);            // f, handler
    lua_pushvalue(L, 1);         // f, handler, f
    const int status = lua_pcall(L, 0, LUA_MULTRET, 0);
    SandboxState& st = sandbox_of(L);
    if (status == 0) {           // f, handler, results...
        lua_pushboolean(L, 1);
        lua_replace(L, 1);
        lua_remove(L, 2);
        return lua_gettop(L);
    }
    if (st.stopped) return lua_error(L);
    // Stock Lua calls the handler for run-time errors only; a memory error comes back as it is.
    if (status == LUA_ERRRUN) {  // f, handler, error: handler(error)
        if (lua_pcall(L, 1, 1, 0) != 0) {
            if (st.stopped) return lua_error(L);
            lua_pop(L, 1);
            lua_pushliteral(L, "error in error handling");
        }
    }
    lua_pushboolean(L, 0);
    lua_insert(L, -2);
    return 2;
}

class Converter {
public:
    Converter(lua_State* L, const SandboxLimits& limits) : L_(L), limits_(limits) {}

    // Converts the value at the absolute stack index into `out`; false with error() set on failure.
    bool convert(int index, ValueTree& out, std::size_t depth) {
        switch (lua_type(L_, index)) {
            case LUA_TNIL: out.data = ValueTree::Null{}; return true;
            case LUA_TBOOLEAN: out.data = lua_toboolean(L_, index) != 0; return true;
            case LUA_TNUMBER: out.data = number(static_cast<double>(lua_tonumber(L_, index))); return true;
            case LUA_TSTRING: {
                std::size_t size = 0;
                const char* text = lua_tolstring(L_, index, &size);
                if (!charge(size) || !utf8(text, size)) return false;
                out.data = copy_text(text, size);
                return true;
            }
            case LUA_TTABLE: return table(index, out, depth);
            case LUA_TLIGHTUSERDATA:
                // The chunk cannot make one: it is the marker of a string converted before.
                if (const Released* released = released_at(index)) {
                    if (!charge(released->size)) return false;
                    out.data = copy_text(released->data, released->size);
                    return true;
                }
                [[fallthrough]];
            default:
                return fail(std::string("QuorvantileExport holds a value of type ") +
                            lua_typename(L_, lua_type(L_, index)));
        }
    }

    const std::string& error() const { return error_; }

private:
    static ValueTree::Storage number(double value) {
        if (!std::isfinite(value)) return ValueTree::Null{};
        constexpr double limit = 9223372036854775808.0;  // 2^63
        if (value >= -limit && value < limit) {
            const double truncated = std::trunc(value);
            if (std::fabs(value - truncated) < 0x1p-52) return static_cast<std::int64_t>(truncated);
        }
        return value;
    }

    bool table(int index, ValueTree& out, std::size_t depth) {
        if (depth > limits_.max_depth) {
            return fail("QuorvantileExport is nested deeper than " + std::to_string(limits_.max_depth) + " levels");
        }
        const void* identity = lua_topointer(L_, index);
        if (std::find(path_.begin(), path_.end(), identity) != path_.end()) {
            return fail("QuorvantileExport holds a table that contains itself");
        }
        if (lua_checkstack(L_, 3) == 0) return fail("QuorvantileExport is nested too deeply for the interpreter");
        path_.push_back(identity);
        const bool ok = lua_objlen(L_, index) > 0 ? list(index, out, depth) : map(index, out, depth);
        path_.pop_back();
        return ok;
    }

    bool list(int index, ValueTree& out, std::size_t depth) {
        ValueTree::List items;
        for (int i = 1;; ++i) {
            lua_rawgeti(L_, index, i);
            if (lua_isnil(L_, -1)) {
                lua_pop(L_, 1);
                break;
            }
            if (!charge(sizeof(ValueTree))) return false;
            items.emplace_back();
            if (!convert(lua_gettop(L_), items.back(), depth + 1)) return false;
            const std::string* text = is_long_string(-1) ? items.back().get<std::string>() : nullptr;
            lua_pop(L_, 1);
            if (text != nullptr) {
                push_marker(*text);
                lua_rawseti(L_, index, i);
                released_one();
            }
        }
        out.data = std::move(items);
        return true;
    }

    bool map(int index, ValueTree& out, std::size_t depth) {
        ValueTree::Map entries;
        lua_pushnil(L_);
        while (lua_next(L_, index) != 0) {
            // Only a string key may be read as text here: lua_tolstring on a number key would
            // turn it into a string in place and derail lua_next.
            if (lua_type(L_, -2) != LUA_TSTRING) {
                return fail(std::string("QuorvantileExport holds a table with a key of type ") +
                            lua_typename(L_, lua_type(L_, -2)));
            }
            std::size_t size = 0;
            const char* key = lua_tolstring(L_, -2, &size);
            if (!charge(sizeof(ValueTreeEntry) + size) || !utf8(key, size)) return false;
            entries.push_back({std::string(key, size), {}});
            if (!convert(lua_gettop(L_), entries.back().value, depth + 1)) return false;
            const std::string* text = is_long_string(-1) ? entries.back().value.get<std::string>() : nullptr;
            lua_pop(L_, 1);
            if (text != nullptr) {
                // Changing the value of an existing field is allowed while lua_next walks the table.
                lua_pushvalue(L_, -1);
                push_marker(*text);
                lua_rawset(L_, index);
                released_one();
            }
        }
        std::sort(entries.begin(), entries.end(),
                  [](const ValueTreeEntry& a, const ValueTreeEntry& b) { return a.key < b.key; });
        out.data = std::move(entries);
        return true;
    }

    // The tree's copy of a long string lands in memory never touched before; asking for huge pages
    // first saves most of its page faults, which cost as much as the copying itself.
    static std::string copy_text(const char* text, std::size_t size) {
        std::string copy;
        if (size >= release_from) {
            copy.reserve(size);
            constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
            const auto begin = reinterpret_cast<std::uintptr_t>(copy.data());
            const std::uintptr_t first = (begin + huge - 1) & ~(huge - 1);
            const std::uintptr_t last = (begin + size) & ~(huge - 1);
            if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
        }
        copy.assign(text, size);
        return copy;
    }

    // A string converted into the tree whose bytes the interpreter need not keep: its field now
    // holds a marker that points here, so a table reached again (shared tables are converted at
    // every reach) still gives the same text. `data` is the tree's own buffer, which stays put
    // while the tree's vectors move their elements.
    struct Released {
        const char* data;
        std::size_t size;
    };

    bool is_long_string(int index) const {
        return lua_type(L_, index) == LUA_TSTRING && lua_objlen(L_, index) >= release_from;
    }

    void push_marker(const std::string& text) {
        released_.push_back({text.data(), text.size()});
        lua_pushlightuserdata(L_, &released_.back());
        released_bytes_ += text.size();
    }

    const Released* released_at(int index) const {
        const void* marker = lua_touserdata(L_, index);
        for (const Released& r : released_)
            if (&r == marker) return &r;
        return nullptr;
    }

    // Collecting frees the strings no longer referenced (and, the first time, the chunk itself,
    // whose constants hold them all). Once an eighth of what the interpreter holds has been
    // released: so the copies not yet freed stay a small part of the peak, and a state of many
    // objects, whose walk is what a collection costs, is walked only a few times.
    void released_one() {
        if (released_bytes_ < release_from || released_bytes_ < sandbox_of(L_).used / 8) return;
        released_bytes_ = 0;
        lua_gc(L_, LUA_GCCOLLECT, 0);
    }

    bool utf8(const char* text, std::size_t size) {
        // Scan data is Base64 or CSV, all ASCII: skip that eight bytes at a time, and leave the
        // full check the rest (which starts on a sequence boundary, as ASCII bytes are whole).
        std::size_t i = 0;
        for (; i + 8 <= size; i += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, text + i, 8);
            if ((word & 0x8080808080808080ULL) != 0) break;
        }
        while (i < size && static_cast<unsigned char>(text[i]) < 0x80) ++i;
        if (is_valid_utf8({text + i, size - i})) return true;
        return fail("QuorvantileExport holds a string that is not valid UTF-8");
    }

    bool charge(std::size_t bytes) {
        if (bytes > limits_.max_tree_bytes - used_) {
            return fail("QuorvantileExport is larger than " + std::to_string(limits_.max_tree_bytes) +
                        " bytes once converted");
        }
        used_ += bytes;
        return true;
    }

    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    static constexpr std::size_t release_from = std::size_t{1} << 20;

    lua_State* L_;
    const SandboxLimits& limits_;
    std::vector<const void*> path_;  // the tables being converted, outermost first
    std::size_t used_ = 0;
    std::string error_;
    std::deque<Released> released_;  // a deque: the markers point at its elements
    std::size_t released_bytes_ = 0;  // since the last collection
};

struct Job {
    ChunkSource& source;
    const SandboxLimits& limits;
    std::optional<ValueTree> tree;
    std::optional<std::string> error;
};

struct ChunkReader {
    ChunkSource& source;
    std::string_view pending;  // the first piece, read early for the bytecode check
};

// Lexing runs no instruction and a long comment allocates nothing, so neither the hook nor the
// allocator would see the deadline pass while a huge comment is read: the reader looks too. Past
// it the chunk ends here, and the stopped sandbox turns whatever the parser makes of the cut text
// into the budget's error.
const char* read_chunk(lua_State* L, void* data, std::size_t* size) {
    auto& reader = *static_cast<ChunkReader*>(data);
    SandboxState& st = sandbox_of(L);
    if (!st.stopped && Clock::now() >= st.deadline) st.stop();
    if (st.stopped) {
        *size = 0;
        return nullptr;
    }
    std::string_view piece = reader.pending;
    reader.pending = {};
    if (piece.empty()) piece = reader.source.next();
    *size = piece.size();
    return piece.empty() ? nullptr : piece.data();
}

class WholeText final : public ChunkSource {
public:
    explicit WholeText(std::string_view text) : text_(text) {}
    std::string_view next() noexcept override { return std::exchange(text_, {}); }

private:
    std::string_view text_;
};

constexpr const char* removed_globals[] = {"load",    "loadstring", "loadfile", "dofile",
                                           "require", "getfenv",    "setfenv",  "newproxy"};

void run_job(lua_State* L, Job& job) {
    lua_pushcfunction(L, luaopen_base);
    lua_pushliteral(L, "");
    lua_call(L, 1, 0);
    lua_settop(L, 0);

    lua_pushlightuserdata(L, const_cast<char*>(&too_long_key));
    lua_pushlstring(L, too_long_message.data(), too_long_message.size());
    lua_rawset(L, LUA_REGISTRYINDEX);

    install_lua_hook(L, job.limits.hook_step);

    // newproxy is the only way to a finalizer, and stock Lua runs finalizers with hooks off.
    for (const char* name : removed_globals) {
        lua_pushnil(L);
        lua_setfield(L, LUA_GLOBALSINDEX, name);
    }
    lua_pushcfunction(L, sandbox_xpcall);
    lua_setfield(L, LUA_GLOBALSINDEX, "xpcall");

    // Lua 5.1's loader takes bytecode whenever the first byte is the signature's, and bytecode
    // can break the virtual machine.
    ChunkReader reader{job.source, job.source.next()};
    if (!reader.pending.empty() && reader.pending.front() == LUA_SIGNATURE[0]) {
        job.error = "precompiled chunks are refused";
        return;
    }
    if (lua_load(L, read_chunk, &reader, "=SavedVariables") != 0 || lua_pcall(L, 0, 0, 0) != 0) {
        job.error = error_text(L, -1);
        return;
    }
    // A coroutine stopped by the budget hands its error to coroutine.resume; the main chunk may
    // still finish before its own next hook call.
    if (sandbox_of(L).stopped) {
        job.error = std::string(too_long_message);
        return;
    }

    // Read raw: an __index on the global table must not run here.
    lua_pushliteral(L, "QuorvantileExport");
    lua_rawget(L, LUA_GLOBALSINDEX);
    if (lua_isnil(L, -1)) return;
    Converter converter(L, job.limits);
    ValueTree tree;
    if (!converter.convert(lua_gettop(L), tree, 1)) {
        job.error = converter.error();
        return;
    }
    job.tree = std::move(tree);
}

int protected_main(lua_State* L) {
    Job& job = *static_cast<Job*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    try {
        run_job(L, job);
    } catch (const std::bad_alloc&) {
        job.tree.reset();
        job.error = "out of memory while converting QuorvantileExport";
    }
    return 0;
}

int panic(lua_State*) {
    // Every call into the state runs under lua_cpcall; reaching this is a bug of ours.
    fatal("unprotected error in the saved-variables interpreter");
}

struct StateCloser {
    void operator()(lua_State* L) const { lua_close(L); }
};

}  // namespace

void install_lua_hook(lua_State* state, int step) {
    lua_sethook(state, lua_hook_callback, LUA_MASKCOUNT, step);
}

void lua_hook_callback(lua_State* state, lua_Debug*) {
    SandboxState& st = sandbox_of(state);
    if (!st.stopped) {
        if (++st.steps >= st.limits.budget_unit / st.limits.hook_step) {
            st.steps = 0;
            ++st.units;
        }
        if (st.units <= st.limits.hook_budget && Clock::now() < st.deadline) return;
        st.stop();
    }
    // Every instruction from now on: a protected call of the chunk that caught this gets it again
    // at its next instruction.
    lua_sethook(state, lua_hook_callback, LUA_MASKCOUNT, 1);
    raise_too_long(state);
}

Result<std::optional<ValueTree>> run_saved_variables_chunk(std::string_view bytes, const SandboxLimits& limits) {
    WholeText source(bytes);
    return run_saved_variables_chunk(source, limits);
}

Result<std::optional<ValueTree>> run_saved_variables_chunk(ChunkSource& source, const SandboxLimits& limits) {
    SandboxState st{limits, Clock::now() + limits.deadline};
    std::unique_ptr<lua_State, StateCloser> state(lua_newstate(sandbox_alloc, &st));
    if (state == nullptr) return std::unexpected(CoreError::saved_variables("couldn't create the interpreter"));
    lua_State* L = state.get();
    st.main = L;
    lua_atpanic(L, panic);

    Job job{source, limits, std::nullopt, std::nullopt};
    const int status = lua_cpcall(L, protected_main, &job);
    std::string failure;
    if (status != 0) failure = error_text(L, -1);
    state.reset();

    // Once stopped, whatever came out (a memory error, the chunk's own error) is the budget's.
    if (st.stopped) return std::unexpected(CoreError::saved_variables(std::string(too_long_message)));
    if (status != 0) return std::unexpected(CoreError::saved_variables(std::move(failure)));
    if (job.error) return std::unexpected(CoreError::saved_variables(std::move(*job.error)));
    return std::move(job.tree);
}

}  // namespace qv::core
