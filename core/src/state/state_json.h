#pragma once
// state.json's form of the state records: written field by field into a streaming writer, read
// by the strict record reader, never through a JSON tree (the price rows run to tens of
// megabytes and the file is written after every pass).

#include <expected>
#include <string_view>

#include "json/reader.h"
#include <qv/json_writer.h>
#include "state/state.h"

namespace qv::core {

// Each record as an object of its fields in declaration order; none as null, except that State
// writes `session` only while the keyring is unusable (and never the two keyring fields) and
// UploadRecord writes `note` only when it has one. A status is its lower-case name.
void write_json(json::Writer& out, const State& state);
void write_json(json::Writer& out, const Settings& settings);
void write_json(json::Writer& out, const UploadRecord& record);
void write_json(json::Writer& out, const MarketCache& cache);
void write_json(json::Writer& out, const MarketPrices& prices);
void write_json(json::Writer& out, const PriceRow& row);
void write_json(json::Writer& out, UploadStatus status);

// Reads state.json's text. Missing keys of State and Settings take their defaults; any fault
// anywhere rejects the whole text. The file's `session`, if any, is in the result's `session`.
std::expected<State, json::ReadError> parse_state(std::string_view text);

}  // namespace qv::core
