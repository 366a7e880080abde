/*
 * Tests the loading of saved-variables Lua chunks in a sandbox, the conversion of the exported
 * global into a value tree, the reading of the export and its scan records out of that tree, and
 * the loading of whole files from disk. The sandbox tests run hostile chunks through
 * load_saved_variables under chosen SandboxLimits. check sorts each result into one of three
 * outcomes: no export, an empty Export, or a SavedVariables error holding a message fragment. The
 * conversion tests call run_saved_variables_chunk and compare trees. The export tests build trees
 * by hand with map_of and call read_export_table, scan_from_lua, parse_scan_key and
 * lua_number_to_int. The file tests write fixtures or generated text into a TempDir and go through
 * load_saved_variables_file, including the size and file-type checks made before any read.
 */
#include "savedvars/saved_variables.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "savedvars/export_reader.h"
#include "savedvars/lua_sandbox.h"
#include "support/fifo_probe.h"
#include "support/test_support.h"
#include <lua5.1/lua.hpp>
#include "generators/savedvars_gen.h"

namespace {

using namespace std::chrono_literals;
using qv::core::CoreError;
using qv::core::Export;
using qv::core::SandboxLimits;
using qv::core::ScanRecord;
using qv::core::ValueTree;
using qv::core::ValueTreeEntry;

// Reads the named file from the savedvars folder under the fixtures directory given by the build
// macro QV_FIXTURES_DIR and returns its whole content as a string.
std::string fixture(const char* name) {
    return qv::test::read_file(std::filesystem::path(QV_FIXTURES_DIR) / "savedvars" / name);
}

// ---------------------------------------------------------------------------------------------
// The sandbox against chunks that try to escape its bounds. Every one must come back as a value;
// none may end or hang the test process.

enum class Outcome { None, Empty, Error };

// One hostile chunk and what it must produce. message is only looked at for Outcome::Error.
struct HostileCase {
    const char* name;
    std::string chunk;
    Outcome outcome;
    std::string message;  // Error: a part of the message; the budget's message must end it
    // Value-initialised, so a case that gives no limits runs under the library's default
    // SandboxLimits.
    SandboxLimits limits = {};
};

SandboxLimits budget_only() {
    // The instruction budget, real, alone: a deadline far beyond it shows the budget stops these.
    SandboxLimits limits;
    // Ten minutes is far longer than any case should take, so a test that finishes at all was
    // ended by the instruction budget or the memory limit, not by this deadline.
    limits.deadline = 10min;
    return limits;
}

SandboxLimits small_tree() {
    // The real bound is 512 MiB of converted tree, seconds of work; the bound is the same code.
    SandboxLimits limits;
    // 16 << 20 = 16,777,216 bytes, the number the shared-sub-table case expects in its "larger
    // than ... once converted" message.
    limits.max_tree_bytes = std::size_t{16} << 20;
    return limits;
}

SandboxLimits short_deadline() {
    SandboxLimits limits;
    // 300 ms, used by the two copy loops whose iterations run few Lua instructions but each copy a
    // 64 MiB string.
    limits.deadline = 300ms;
    return limits;
}

// A std::string copy of the library constant, so it can be compared with c.message by value in
// check and passed to find and ends_with.
const std::string too_long(qv::core::too_long_message);
// Doubling 'x' 26 times gives 2^26 = 67,108,864 bytes, which is 64 MiB. The trailing space lets a
// loop be appended straight after it.
const std::string build_64_mib = "local s = 'x' for i = 1, 26 do s = s .. s end ";

// The result has two layers. The outer Result holds a value or an error, and the inner optional is
// empty when the chunk never set the export. ASSERT_* inside this void helper returns only from
// check, so the remaining cases of a test still run after a failure.
void check(const HostileCase& c, const qv::core::Result<std::optional<Export>>& got) {
    switch (c.outcome) {
        case Outcome::None:
            // gtest evaluates the streamed text only when the assertion fails, so error() is only
            // called on a result that really holds an error.
            ASSERT_TRUE(got.has_value()) << got.error().text();
            EXPECT_FALSE(got->has_value());
            break;
        case Outcome::Empty:
            ASSERT_TRUE(got.has_value()) << got.error().text();
            ASSERT_TRUE(got->has_value());
            // An Export equal to a default-constructed one: the export was a table but none of its
            // fields gave anything.
            EXPECT_EQ(**got, Export{});
            break;
        case Outcome::Error:
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error().kind(), CoreError::Kind::SavedVariables);
            // A substring match, so locations and prefixes the sandbox adds before the fragment do
            // not matter.
            EXPECT_NE(got.error().message().find(c.message), std::string::npos) << got.error().message();
            // The extra ends_with check applies only when the expected fragment is exactly the
            // budget's message.
            if (c.message == too_long) {
                EXPECT_TRUE(got.error().message().ends_with(too_long)) << got.error().message();
            }
            break;
    }
}

// Each chunk loops forever in a different way: directly, inside a coroutine, or under pcall/xpcall
// that could catch the budget's error and loop again. Only the instruction budget can end them
// here.
TEST(SavedVariablesSandbox, InstructionBudgetCannotBeEscaped) {
    // The xpcall-handler cases expect the handler itself to be held to the budget, both after the
    // budget's own error and after an ordinary error('x').
    const std::vector<HostileCase> cases = {
        {"plain loop", "while true do end", Outcome::Error, too_long, budget_only()},
        {"loop in a coroutine", "coroutine.wrap(function() while true do end end)()", Outcome::Error, too_long,
         budget_only()},
        // The coroutine takes the error; the main chunk then finishes before its own next hook.
        {"coroutine stopped, chunk goes on",
         "coroutine.resume(coroutine.create(function() while true do end end)) QuorvantileExport = {}",
         Outcome::Error, too_long, budget_only()},
        {"repeated pcall", "while true do pcall(function() while true do end end) end", Outcome::Error, too_long,
         budget_only()},
        {"repeated xpcall",
         "while true do xpcall(function() while true do end end, function(e) return e end) end", Outcome::Error,
         too_long, budget_only()},
        {"xpcall handler loops after the budget's error",
         "xpcall(function() while true do end end, function() while true do end end)", Outcome::Error, too_long,
         budget_only()},
        {"xpcall handler loops after an ordinary error",
         "xpcall(function() error('x') end, function() while true do end end)", Outcome::Error, too_long,
         budget_only()},
    };
    for (const HostileCase& c : cases) {
        // Labels any failure inside this iteration with the case's name.
        SCOPED_TRACE(c.name);
        check(c, qv::core::load_saved_variables(c.chunk, c.limits));
    }
}

// Chunks that probe the sandbox's other bounds: memory, nesting depth, cycles, converted size,
// metatables on _G, removed globals, the deadline, UTF-8 validity, value types, syntax errors,
// bytecode and empty input. Cases that give no limits use the defaults.
TEST(SavedVariablesSandbox, HostileChunks) {
    const std::vector<HostileCase> cases = {
        // The memory limit, not the deadline, must stop these, even on a machine slow enough to take
        // seconds to copy half a gigabyte.
        {"table growth past the memory limit", "local t = {} local i = 1 while true do t[i] = i i = i + 1 end",
         Outcome::Error, "not enough memory", budget_only()},
        {"string doubling past the memory limit", "local s = 'x' while true do s = s .. s end", Outcome::Error,
         "not enough memory", budget_only()},
        {"a million nested tables", "local t = {} for i = 1, 1e6 do t = {t} end QuorvantileExport = t",
         Outcome::Error, "deeper than 200 levels"},
        {"a table that contains itself", "local t = {} t.me = t QuorvantileExport = t", Outcome::Error,
         "contains itself"},
        {"a table that contains itself deeper down",
         "local t = {a = {b = {}}} t.a.b.c = t QuorvantileExport = t", Outcome::Error, "contains itself"},
        {"a shared sub-table doubled 60 times",
         "local x = {v = 'abc'} for i = 1, 60 do x = {a = x, b = x} end QuorvantileExport = x", Outcome::Error,
         "larger than 16777216 bytes once converted", small_tree()},
        {"__index on the global table", "setmetatable(_G, {__index = function() error('x') end})", Outcome::None,
         ""},
        {"__index and an export", "setmetatable(_G, {__index = function() error('x') end}) QuorvantileExport = {}",
         Outcome::Empty, ""},
        {"__newindex hides the export",
         "setmetatable(_G, {__newindex = function() error('x') end}) QuorvantileExport = {}", Outcome::Error,
         "SavedVariables:1: x"},
        {"a looping finalizer",
         "local p = newproxy(true) getmetatable(p).__gc = function() while true do end end", Outcome::Error,
         "attempt to call global 'newproxy' (a nil value)"},
        {"the 64 MiB copy loop", build_64_mib + "while true do local t = s .. 'x' end", Outcome::Error, too_long,
         short_deadline()},
        {"the copy loop inside pcall", build_64_mib + "while true do pcall(function() local t = s .. 'x' end) end",
         Outcome::Error, too_long, short_deadline()},
        {"invalid UTF-8 in the export", "QuorvantileExport = {addon = 'ok\\255'}", Outcome::Error,
         "not valid UTF-8"},
        {"invalid UTF-8 as a key of the export", "QuorvantileExport = {['\\192\\128'] = 1}", Outcome::Error,
         "not valid UTF-8"},
        {"invalid UTF-8 in another global", "Other = 'ok\\255' QuorvantileExport = {}", Outcome::Empty, ""},
        {"a function in the export", "QuorvantileExport = {f = print}", Outcome::Error, "type function"},
        {"a coroutine in the export", "QuorvantileExport = {c = coroutine.create(function() end)}", Outcome::Error,
         "type thread"},
        {"a syntax error", "QuorvantileExport = {", Outcome::Error, "SavedVariables:1:"},
        {"an error object that is no string", "error({})", Outcome::Error, "error object is a table value"},
        {"bytecode by its first byte", "\x1bLua", Outcome::Error, "precompiled chunks are refused"},
        {"a real precompiled chunk", fixture("precompiled.luac"), Outcome::Error, "precompiled chunks are refused"},
        {"never assigns the export", "Other = 1", Outcome::None, ""},
        {"assigns nil", "QuorvantileExport = nil", Outcome::None, ""},
        {"an empty file", "", Outcome::None, ""},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The two-argument overload, taking the case's limits.
        check(c, qv::core::load_saved_variables(c.chunk, c.limits));
    }
}

// Each removed name is called as a function. The exact error text shows it is nil in the sandbox
// and that chunks are named SavedVariables.
TEST(SavedVariablesSandbox, RemovedGlobalsAreNil) {
    for (const char* name : {"load", "loadstring", "loadfile", "dofile", "require", "getfenv", "setfenv",
                             "newproxy"}) {
        SCOPED_TRACE(name);
        // Default limits. The string argument would build an export if the call worked, so a pass
        // can only come from the call failing.
        const auto got = qv::core::load_saved_variables(std::string(name) + "('QuorvantileExport = {}')");
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().text(), std::string("couldn't read saved variables: SavedVariables:1: attempt to call "
                                                  "global '") + name + "' (a nil value)");
    }
    // Only the base library is there.
    const auto got = qv::core::load_saved_variables(
        "QuorvantileExport = {string = type(string), table = type(table), math = type(math), os = type(os), "
        "io = type(io), debug = type(debug), package = type(package), coroutine = type(coroutine)}");
    ASSERT_TRUE(got.has_value()) << got.error().text();
    ASSERT_TRUE(got->has_value());
}

// The sandbox relies on the C++ build of the interpreter: a Lua error must unwind through our
// frames with their destructors run (the C build's longjmp would skip them and leak the tree).
TEST(SavedVariablesSandbox, LuaErrorsRunDestructors) {
    // Static so the capture-less lambda below, which must convert to a plain lua_CFunction
    // pointer, can still reach the counter.
    static int destroyed = 0;
    struct Guard {
        ~Guard() { ++destroyed; }
    };
    // A bare state with no libraries opened. Only lua_pushcfunction and lua_pcall are needed.
    lua_State* L = luaL_newstate();
    ASSERT_NE(L, nullptr);
    // No captures, so the lambda converts implicitly to the C function pointer type Lua expects.
    lua_pushcfunction(L, [](lua_State* state) -> int {
        Guard guard;
        // luaL_error does not return normally. The destructor of guard only runs if the error
        // unwinds this C++ frame, which is what the count at the end checks.
        return luaL_error(state, "raised");
    });
    // No arguments, no results and no handler: a raised error gives LUA_ERRRUN with the message
    // left on top of the stack.
    EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(L, -1), "raised");
    lua_close(L);
    // Exactly one destruction: the Guard was destroyed by the unwinding and never skipped.
    EXPECT_EQ(destroyed, 1);
}

// Our xpcall must still behave like the stock one for a chunk that uses it honestly.
TEST(SavedVariablesSandbox, XpcallKeepsItsResults) {
    // Traced: the first xpcall gives true, 1, 2. error('boom', 0) adds no position, so the handler
    // returns "handled boom". A handler that itself errors gives false and Lua 5.1's "error in
    // error handling". The trailing {} is default SandboxLimits.
    const auto got = qv::core::run_saved_variables_chunk(
        "local a, b, c = xpcall(function() return 1, 2 end, print) "
        "local d, e = xpcall(function() error('boom', 0) end, function(m) return 'handled ' .. m end) "
        "local f, g = xpcall(function() error('boom') end, function() error('again') end) "
        "QuorvantileExport = {a, b, c, d, e, f, g}",
        {});
    ASSERT_TRUE(got.has_value()) << got.error().text();
    ASSERT_TRUE(got->has_value());
    // Seven list slots, because none of a to g is nil, so the table constructor leaves no hole.
    const ValueTree expected = ValueTree::List{true,  std::int64_t{1},   std::int64_t{2},
                                               false, "handled boom",   false,
                                               "error in error handling"};
    EXPECT_EQ(**got, expected);
}

// ---------------------------------------------------------------------------------------------
// Converting Lua values into the value tree.

TEST(SavedVariablesConversion, Table) {
    using Map = ValueTree::Map;
    using List = ValueTree::List;
    // One Lua expression assigned to the export and the tree it must convert to.
    struct Case {
        const char* lua;
        std::optional<ValueTree> tree;  // none: the conversion fails
    };
    // Numbers: integral doubles such as 42.0 and 2^-60 become int64, while 1 + 2^-52 and 2^63,
    // which is out of int64 range, stay doubles, and infinities and NaN become the empty
    // ValueTree. Strings must be valid UTF-8 and keep embedded NULs. Tables: {} is a Map, a table
    // with a nonzero length is a List that stops before the nil, and map keys must be strings and
    // come out in byte order ("B" < "a" < "b"). A metatable's __index is not consulted.
    const std::vector<Case> cases = {
        {"true", true},
        {"false", false},
        {"42", std::int64_t{42}},
        {"42.0", std::int64_t{42}},
        {"-2.5", -2.5},
        {"0.1", 0.1},
        {"1 + 2^-53", std::int64_t{1}},  // within the tolerance of its truncation
        {"2^-60", std::int64_t{0}},
        {"1 + 2^-52", 1.0 + 0x1p-52},     // just outside it
        {"-(2^63)", std::int64_t{INT64_MIN}},
        {"2^63", 9223372036854775808.0},
        {"1/0", ValueTree{}},
        {"-1/0", ValueTree{}},
        {"0/0", ValueTree{}},
        {"'caf\\195\\169'", "caf\xC3\xA9"},
        {"'a\\0b'", std::string("a\0b", 3)},
        {"'abcdefghijklmnop\\195\\169'", "abcdefghijklmnop\xC3\xA9"},
        {"'abcdefghijklmnop\\255'", std::nullopt},
        {"'abcdefgh\\195'", std::nullopt},
        {"'abcdefg\\195\\169abcdefgh\\192\\128'", std::nullopt},
        {"{}", Map{}},
        {"{1, 2}", List{std::int64_t{1}, std::int64_t{2}}},
        {"{1, 2, nil, 4}", List{std::int64_t{1}, std::int64_t{2}}},
        {"{1, x = 5}", List{std::int64_t{1}}},  // other keys of a list are ignored
        {"{b = 1, a = {}, B = 'x'}", Map{{"B", "x"}, {"a", Map{}}, {"b", std::int64_t{1}}}},
        {"{[2] = 'x'}", std::nullopt},  // objlen 0, so a map, and 2 is no string key
        {"{[true] = 1}", std::nullopt},
        {"{[{}] = 1}", std::nullopt},
        {"{['1'] = 'x'}", Map{{"1", "x"}}},
        {"(function() local s = {} return {s, s} end)()", List{Map{}, Map{}}},  // shared, not circular
        {"setmetatable({}, {__index = function() error('x') end})", Map{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lua);
        // The chunk is always "QuorvantileExport = " followed by the expression.
        const auto got = qv::core::run_saved_variables_chunk(std::string("QuorvantileExport = ") + c.lua, {});
        if (!c.tree) {
            // Failing cases only check that there is no value. The message is not compared.
            EXPECT_FALSE(got.has_value());
            continue;
        }
        ASSERT_TRUE(got.has_value()) << got.error().text();
        ASSERT_TRUE(got->has_value());
        EXPECT_EQ(**got, *c.tree);
    }
}

// Long strings leave the interpreter once converted; a table reached again (shared tables are
// converted at each reach), a list slot and a map field all still give their text, also after
// enough of them that the interpreter collects in between, and a string given twice stays whole.
TEST(SavedVariablesConversion, LongStringsKeepTheirTextWhereverTheyAreReachedAgain) {
    // 2^20 bytes of 'x', matching the 20 doublings in the chunk.
    const std::string mib(std::size_t{1} << 20, 'x');
    const std::string chunk =
        "local s = 'x' for i = 1, 20 do s = s .. s end "  // 1 MiB
        "local shared = {d = s, l = {s, s .. 'y'}} "
        "local many = {} for i = 1, 12 do many[i] = s .. i end "  // past a collection or two
        "QuorvantileExport = {a = shared, b = shared, c = {s}, many = many, again = shared}";
    using Map = ValueTree::Map;
    using List = ValueTree::List;
    // Each reach of shared must convert to the same full text: d holds s, and l holds s and s
    // followed by "y".
    const ValueTree shared = Map{{"d", mib}, {"l", List{mib, mib + "y"}}};
    List many;
    // many[i] = s .. i appends i in decimal, so the twelve strings end in 1 to 12.
    for (int i = 1; i <= 12; ++i) many.emplace_back(mib + std::to_string(i));
    // Keys listed in byte order, the order the conversion gives map entries: "a", "again", "b",
    // "c", "many".
    const ValueTree want = Map{{"a", shared}, {"again", shared}, {"b", shared}, {"c", List{mib}}, {"many", many}};
    const auto got = qv::core::run_saved_variables_chunk(chunk, {});
    ASSERT_TRUE(got.has_value()) << got.error().text();
    ASSERT_TRUE(got->has_value());
    // EXPECT_TRUE on == rather than EXPECT_EQ, so a failure does not print two trees of many MiB
    // each.
    EXPECT_TRUE(**got == want);
}

TEST(SavedVariablesConversion, DepthBoundIsExact) {
    // The leaf is the number 1 and N tables wrap it, so N is the nesting depth in tables.
    const std::string nest = "local t = 1 for i = 1, N do t = {t} end QuorvantileExport = t";
    auto with_depth = [&](int tables) {
        std::string chunk = nest;
        // Replaces the single capital N in the template with the wanted count.
        chunk.replace(chunk.find('N'), 1, std::to_string(tables));
        return qv::core::run_saved_variables_chunk(chunk, {});
    };
    // 200 tables deep is accepted and 201 refused, so the bound counts tables and 200 is the
    // largest allowed.
    EXPECT_TRUE(with_depth(200).has_value());
    EXPECT_FALSE(with_depth(201).has_value());
}

// Integers print in plain decimal, including the full INT64_MIN. Doubles print in the shortest
// text that reads back to the same value: 1/3 needs 16 digits. 2/3 is checked by reading it back
// with stod instead of by exact text.
TEST(SavedVariablesConversion, NumberText) {
    EXPECT_EQ(qv::core::number_text(std::int64_t{-42}), "-42");
    EXPECT_EQ(qv::core::number_text(INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(qv::core::number_text(0.1), "0.1");
    EXPECT_EQ(qv::core::number_text(12.25), "12.25");
    EXPECT_EQ(qv::core::number_text(1.0 / 3.0), "0.3333333333333333");
    EXPECT_EQ(std::stod(qv::core::number_text(2.0 / 3.0)), 2.0 / 3.0);
}

// ---------------------------------------------------------------------------------------------
// Reading the export out of the tree.

ValueTree map_of(std::vector<ValueTreeEntry> entries) {
    // The conversion gives map entries sorted by key (see the Table cases), so hand-built maps are
    // sorted the same way and trees compare equal with ==.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    return ValueTree::Map(std::move(entries));
}

// Only a Map is accepted as the export. A List, a scalar or the empty tree all give the same
// error.
TEST(SavedVariablesExport, NotATable) {
    for (const ValueTree& tree : {ValueTree(ValueTree::List{std::int64_t{1}, std::int64_t{2}}), ValueTree("x"),
                                  ValueTree(std::int64_t{3}), ValueTree(true), ValueTree()}) {
        const auto got = qv::core::read_export_table(tree);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().text(), "couldn't read saved variables: QuorvantileExport is not a table");
    }
}

// Export is built here as {addon, format, written, scans}. addon takes the text of a number or
// string and is "" otherwise. format is parsed from a string ("3" gives 3, " 3" gives 0). written
// truncates 12.9 to 12 and is nullopt for text that is not a number or for a table.
TEST(SavedVariablesExport, TopLevelFields) {
    struct Case {
        ValueTree tree;
        Export expected;
    };
    const std::vector<Case> cases = {
        {ValueTree::Map{}, Export{}},
        {map_of({{"addon", std::int64_t{7}}, {"format", "3"}, {"written", 12.9}}), Export{"7", 3, 12, {}}},
        {map_of({{"addon", 1.5}, {"format", " 3"}, {"written", "x"}}), Export{"1.5", 0, std::nullopt, {}}},
        {map_of({{"addon", true}, {"format", false}, {"written", ValueTree::Map{}}}),
         Export{"", 0, std::nullopt, {}}},
    };
    for (const Case& c : cases) {
        const auto got = qv::core::read_export_table(c.tree);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, c.expected);
    }
}

// A one-field map holding only the id, the least a scan needs.
ValueTree scan_tree(ValueTree id) { return map_of({{"id", std::move(id)}}); }

// "+9" and "9" both parse to 9 and tie, so they keep key byte order: '+' sorts before '9', putting
// "plus nine" first. "-1" sorts lowest. "x" and "1.5" are not integers and are dropped. "3" holds
// no table and gives no scan.
TEST(SavedVariablesExport, ScanOrderAndAddonCopy) {
    // A map: keys parsed as integers, ordered by number, equal numbers in key byte order.
    const ValueTree scans_map = map_of({{"10", scan_tree("ten")},
                                        {"9", scan_tree("nine")},
                                        {"+9", scan_tree("plus nine")},
                                        {"x", scan_tree("dropped")},
                                        {"-1", scan_tree("minus one")},
                                        {"1.5", scan_tree("dropped too")},
                                        {"3", "not a scan"}});
    // addon is the integer 2, and every scan gets its text "2" copied in.
    auto got = qv::core::read_export_table(map_of({{"addon", std::int64_t{2}}, {"scans", scans_map}}));
    ASSERT_TRUE(got.has_value());
    std::vector<std::string> ids;
    for (const ScanRecord& s : got->scans) {
        ids.push_back(s.id);
        EXPECT_EQ(s.addon, "2");
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"minus one", "plus nine", "nine", "ten"}));

    // A list keeps its order; "scans" of another kind gives none.
    got = qv::core::read_export_table(
        map_of({{"scans", ValueTree::List{scan_tree("b"), std::int64_t{5}, scan_tree("a")}}}));
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->scans.size(), 2u);
    EXPECT_EQ(got->scans[0].id, "b");
    EXPECT_EQ(got->scans[1].id, "a");
    got = qv::core::read_export_table(map_of({{"scans", "text"}}));
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(got->scans.empty());
}

// Strict integer text: one optional sign, decimal digits only, leading zeros allowed, the full
// int64 range. Whitespace, fractions, exponents and hex are refused. lua_number_to_int on the same
// text as a string tree gives the same answers.
TEST(SavedVariablesExport, ScanKeyAndIntegerText) {
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"0", 0},
        {"+9", 9},
        {"-9", -9},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(qv::core::parse_scan_key(text), expected);
        const ValueTree tree = text;
        // The string tree is passed by pointer, the form used for a field that may be missing.
        EXPECT_EQ(qv::core::lua_number_to_int(&tree), expected);
    }
}

// Doubles truncate toward zero (12.9 to 12, -2.5 to -2) and saturate at the int64 bounds: 1e300
// and 2^63 both give INT64_MAX. Booleans, tables, the empty tree and a null pointer give nullopt.
TEST(SavedVariablesExport, NumberToInt) {
    const std::vector<std::pair<ValueTree, std::optional<std::int64_t>>> cases = {
        {std::int64_t{-5}, -5},
        {12.9, 12},
        {-2.5, -2},
        {1e300, INT64_MAX},
        {-1e300, INT64_MIN},
        {9223372036854775808.0, INT64_MAX},
        {ValueTree(), std::nullopt},
        {true, std::nullopt},
        {ValueTree::List{std::int64_t{1}}, std::nullopt},
        {ValueTree::Map{}, std::nullopt},
    };
    for (const auto& [tree, expected] : cases) EXPECT_EQ(qv::core::lua_number_to_int(&tree), expected);
    EXPECT_EQ(qv::core::lua_number_to_int(nullptr), std::nullopt);
}

// Text fields take strings, and numbers as their text: kind 1.5 becomes "1.5". Other types become
// "". Number fields go through lua_number_to_int, so "3" gives 3, 12.9 gives 12 and "+110007"
// gives 110007, while unusable values give 0. The id must be a non-empty string or a number, or
// there is no scan. Unknown fields such as "extra" are ignored.
TEST(SavedVariablesExport, ScanFromLua) {
    struct Case {
        const char* name;
        ValueTree tree;
        std::optional<ScanRecord> expected;
    };
    // Every field as the "every field" case should read it. addon stays empty because only
    // read_export_table copies it in.
    ScanRecord full;
    full.id = "s1";
    full.kind = "full";
    full.market = "US-Mirewood-Horde";
    full.region = "US";
    full.realm = "Mirewood";
    full.faction = "Horde";
    full.version = "11.0.7";
    full.encoding = "csv";
    full.data = "key,count,buyout,minBid,timeLeft\n";
    full.time = 12;
    full.auctions = 3;
    full.regionID = 1;
    full.realmID = -2;
    full.build = 58238;
    full.interface = 110007;
    ScanRecord by_number;
    by_number.id = "42";
    // Starts from the numeric-id record, so only kind differs: the number 1.5 turned into text.
    // market true, time "1 2", auctions "1.0" and build as a list all stay at their defaults.
    ScanRecord odd_fields = by_number;
    odd_fields.kind = "1.5";
    const std::vector<Case> cases = {
        {"every field",
         map_of({{"id", "s1"}, {"kind", "full"}, {"market", "US-Mirewood-Horde"}, {"region", "US"},
                 {"realm", "Mirewood"}, {"faction", "Horde"}, {"version", "11.0.7"}, {"encoding", "csv"},
                 {"data", "key,count,buyout,minBid,timeLeft\n"}, {"time", 12.9}, {"auctions", "3"},
                 {"regionID", std::int64_t{1}}, {"realmID", -2.5}, {"build", std::int64_t{58238}},
                 {"interface", "+110007"}, {"extra", ValueTree::Map{}}}),
         full},
        {"numeric id", scan_tree(std::int64_t{42}), by_number},
        {"unusable fields become empty or 0",
         map_of({{"id", std::int64_t{42}}, {"kind", 1.5}, {"market", true}, {"time", "1 2"}, {"auctions", "1.0"},
                 {"build", ValueTree::List{std::int64_t{1}}}}),
         odd_fields},
        {"boolean id", scan_tree(true), std::nullopt},
        {"table id", scan_tree(ValueTree::Map{}), std::nullopt},
        {"empty id", scan_tree(""), std::nullopt},
        {"no id", map_of({{"kind", "full"}}), std::nullopt},
        {"not a map", ValueTree::List{"s1"}, std::nullopt},
        {"not a table", "s1", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qv::core::scan_from_lua(c.tree), c.expected);
    }
}

TEST(SavedVariablesExport, MarketFixUp) {
    struct Case {
        std::string market;
        std::int64_t region_id;
        std::string want_market;
        std::string want_region;
    };
    const std::vector<Case> cases = {
        {"?\?-Mirewood-Horde", 1, "US-Mirewood-Horde", "US"},
        {"?\?-Mirewood-Horde", 2, "KR-Mirewood-Horde", "KR"},
        {"?\?-Mirewood-Horde", 3, "EU-Mirewood-Horde", "EU"},
        {"?\?-Mirewood-Horde", 4, "TW-Mirewood-Horde", "TW"},
        {"?\?-Mirewood-Horde", 5, "CN-Mirewood-Horde", "CN"},
        {"?\?-Mirewood-Horde", 9, "R9-Mirewood-Horde", "R9"},
        {"?\?-Mirewood-Horde", 123, "R123-Mirewood-Horde", "R123"},
        {"?\?-Mirewood-Horde", 0, "?\?-Mirewood-Horde", "old"},
        {"?\?-Mirewood-Horde", -3, "?\?-Mirewood-Horde", "old"},
        {"?\?-", 3, "EU-", "EU"},
        {"??", 3, "??", "old"},
        {"?\?Mirewood", 3, "?\?Mirewood", "old"},
        {"US-Mirewood-Horde", 3, "US-Mirewood-Horde", "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.market + " " + std::to_string(c.region_id));
        const auto scan = qv::core::scan_from_lua(
            map_of({{"id", "s"}, {"market", c.market}, {"region", "old"}, {"regionID", c.region_id}}));
        ASSERT_TRUE(scan.has_value());
        EXPECT_EQ(scan->market, c.want_market);
        EXPECT_EQ(scan->region, c.want_region);
    }
}

// ---------------------------------------------------------------------------------------------
// Whole files.

TEST(SavedVariablesFile, GameWriterLayout) {
    // The fixture is copied under its usual file name and read back through the path-based loader.
    qv::test::TempDir dir;
    qv::test::write_file(dir / "Quorvantile.lua", fixture("Quorvantile.lua"));
    const auto got = qv::core::load_saved_variables_file(dir / "Quorvantile.lua");
    ASSERT_TRUE(got.has_value()) << got.error().text();
    ASSERT_TRUE(got->has_value());

    // The first scan fills every field. The second has a numeric id and leaves realm, faction,
    // version, data and the other IDs unset, so they compare against their defaults.
    ScanRecord first;
    first.id = "1765870000-368761";
    first.addon = "1.4.2";
    first.kind = "full";
    first.market = "EU-Mirewood-Horde";
    first.region = "EU";
    first.realm = "Mirewood";
    first.faction = "Horde";
    first.version = "11.0.7";
    first.encoding = "csv";
    first.data = "key,count,buyout,minBid,timeLeft\n172506,1,1731,1045,3\n185713:703,20,14153,9424,1\n";
    first.time = 1765870000;
    first.auctions = 2;
    first.regionID = 3;
    first.realmID = 1301;
    first.build = 58238;
    first.interface = 110007;
    ScanRecord second;
    second.id = "42";
    second.addon = "1.4.2";
    second.kind = "partial";
    second.market = "US-Stonebay-Alliance";
    second.region = "US";
    second.encoding = "deflate+base64";
    second.time = 1765873600;
    second.auctions = 7;
    second.regionID = 1;
    // Export{addon, format, written, scans}: the addon text is also copied into each scan.
    EXPECT_EQ(**got, (Export{"1.4.2", 2, 1765873605, {first, second}}));
}

// The generator returns the file text together with the Export it must read back as, for both
// encodings. The text is loaded once from memory and once from disk, and both must match.
TEST(SavedVariablesFile, GeneratedFilesReadBack) {
    qv::test::TempDir dir;
    for (const char* encoding : {"csv", "deflate+base64"}) {
        SCOPED_TRACE(encoding);
        qv::gen::SavedVariablesOptions options;
        // A fixed seed keeps the generated file the same on every run.
        options.seed = 7;
        options.scans = 8;
        options.rows = 2'000;  // the csv file spans several of the reader's pieces
        options.encoding = encoding;
        const auto file = qv::gen::saved_variables_file(options);
        qv::test::write_file(dir / "Quorvantile.lua", file.text);
        // The braced list runs both loads before the loop body starts, and each result is checked
        // in turn.
        for (const auto& got : {qv::core::load_saved_variables(file.text),
                                qv::core::load_saved_variables_file(dir / "Quorvantile.lua")}) {
            ASSERT_TRUE(got.has_value()) << got.error().text();
            ASSERT_TRUE(got->has_value());
            EXPECT_EQ(**got, file.expected);
        }
    }
}

TEST(SavedVariablesFile, PrecompiledFileIsRefused) {
    const auto got = qv::core::load_saved_variables_file(std::filesystem::path(QV_FIXTURES_DIR) / "savedvars" /
                                                         "precompiled.luac");
    ASSERT_FALSE(got.has_value());
    // The same refusal as for in-memory bytecode, with no chunk location in the text.
    EXPECT_EQ(got.error().text(), "couldn't read saved variables: precompiled chunks are refused");
}

// A file of "--[[" and then nothing (a sparse file of zeros, cheap to make): past the memory limit
// it is refused before a byte is read; below it the lexer runs no instruction and allocates
// nothing in a comment, so only the reader itself can see the deadline pass.
TEST(SavedVariablesFile, HugeFilesAreBoundedBeforeAndWhileReading) {
    // A 1 MiB memory limit, so the size check can be probed on both sides of the bound with small
    // files.
    SandboxLimits one_mib;
    one_mib.memory_bytes = std::size_t{1} << 20;
    SandboxLimits short_deadline_only;
    short_deadline_only.deadline = 100ms;
    struct Case {
        const char* name;
        std::uint64_t size;
        SandboxLimits limits;
        std::string message;  // a part of the SavedVariables error's message
    };
    // The default memory limit is 536,870,912 bytes (512 MiB), and 8 << 30 is 8,589,934,592. A
    // file of exactly the limit is read and the lexer then reports the unclosed comment, while one
    // more byte is refused, so a size equal to the limit passes. The 256 MiB case can only end by
    // the deadline.
    const std::vector<Case> cases = {
        {"8 GiB against the real limit", std::uint64_t{8} << 30, SandboxLimits{},
         "the file holds 8589934592 bytes, more than the interpreter's memory limit of 536870912 bytes"},
        {"one byte past a 1 MiB limit", (std::uint64_t{1} << 20) + 1, one_mib,
         "more than the interpreter's memory limit of 1048576 bytes"},
        {"exactly a 1 MiB limit is read", std::uint64_t{1} << 20, one_mib, "unfinished long comment"},
        {"256 MiB of comment past the deadline", std::uint64_t{256} << 20, short_deadline_only, too_long},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qv::test::TempDir dir;
        const auto path = dir / "Quorvantile.lua";
        qv::test::write_file(path, "--[[");
        // truncate extends the four-byte file to the case size with zero bytes, so the file needs
        // no real writing.
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.size)), 0);
        const auto got = qv::core::load_saved_variables_file(path, c.limits);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().kind(), CoreError::Kind::SavedVariables);
        // Compared by substring, since the full message also carries other text.
        EXPECT_NE(got.error().message().find(c.message), std::string::npos) << got.error().message();
    }
}

// Discovery takes only regular files, but the name can be replaced before the read: a FIFO
// there, or a link to one, is refused without being opened, so the pass goes on.
TEST(SavedVariablesFile, AFifoIsRefusedWithoutBeingOpened) {
    // Two passes: the path is the FIFO itself, or a symlink to a FIFO elsewhere in the same
    // folder.
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "a link to a FIFO" : "a FIFO");
        qv::test::TempDir dir;
        const auto path = dir / "Quorvantile.lua";
        const auto fifo = linked ? dir / "elsewhere" : path;
        qv::test::FifoProbe probe(fifo);
        // The link is made at the loaded path and points at the probe's FIFO.
        if (linked) std::filesystem::create_symlink(fifo, path);
        const auto got = qv::core::load_saved_variables_file(path);
        // The probe's report that nothing opened the FIFO for reading is the test's evidence that
        // the loader checked the file type first.
        EXPECT_FALSE(probe.opened_for_reading());
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().kind(), CoreError::Kind::Io);
        // The message names the path as given, not the link's target.
        EXPECT_EQ(got.error().text(), path.string() + ": not a regular file");
    }
}

// Both cases must be Io errors whose text is the path followed by the system's error string.
TEST(SavedVariablesFile, UnreadableFileIsAnIoError) {
    qv::test::TempDir dir;
    // A directory can be opened, so only the failed read marks it, and it must not be read as an
    // empty file, which would mean no export.
    std::filesystem::create_directory(dir / "a folder");
    // A folder opens, and fails at its first read: the run must not take that for an empty file.
    const std::vector<std::pair<std::filesystem::path, std::string>> cases = {
        {dir / "missing.lua", "No such file or directory"},
        {dir / "a folder", "Is a directory"},
    };
    for (const auto& [path, message] : cases) {
        const auto got = qv::core::load_saved_variables_file(path);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().kind(), CoreError::Kind::Io);
        EXPECT_EQ(got.error().text(), path.string() + ": " + message);
    }
}

}  // namespace
