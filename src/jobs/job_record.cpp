/*
 * Converts a job between its three forms: a table row, a JobRecord and a JSON object. Absent
 * values travel as nullopt inside the record and as null in JSON, so they stay distinct from empty
 * text. params and result pass through as raw text; only paramsObject() decodes the params.
 */
#include "jobs/job_record.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include <stdexcept>

#include "core/json_util.h"

namespace zephra {

namespace json = boost::json;

namespace {

// getString() alone would turn NULL into an empty string, hence the isNull() test first.
std::optional<std::string> textColumn(SQLite::Statement& row, const char* name) {
    SQLite::Column c = row.getColumn(name);
    if (c.isNull()) return std::nullopt;
    return c.getString();
}

json::value orNull(const std::optional<std::string>& v) {
    if (!v) return nullptr;
    return json::string(*v);
}

// A missing key and an explicit null both give nullopt; a value that is not a string throws.
std::optional<std::string> optionalText(const json::object& o, std::string_view key) {
    const json::value* v = o.if_contains(key);
    if (!v || v->is_null()) return std::nullopt;
    return std::string(v->as_string());
}

}  // namespace

// Looks columns up by name, so their order is free but the query has to select all of them.
// executeStep() must have returned true beforehand.
JobRecord JobRecord::fromRow(SQLite::Statement& row) {
    JobRecord r;
    r.id = row.getColumn("id").getInt64();
    r.type = row.getColumn("type").getString();
    r.idea = row.getColumn("idea").getString();
    r.status = textColumn(row, "status");
    r.params = textColumn(row, "params");
    r.result = textColumn(row, "result");
    r.error = textColumn(row, "error");
    r.createdAt = textColumn(row, "created_at");
    r.startedAt = textColumn(row, "started_at");
    r.completedAt = textColumn(row, "completed_at");
    r.details = textColumn(row, "details");
    return r;
}

JobRecord JobRecord::fromJson(const json::object& o) {
    JobRecord r;
    // id, type and idea are required: at() throws when one is missing.
    r.id = o.at("id").to_number<std::int64_t>();
    r.type = std::string(o.at("type").as_string());
    r.idea = std::string(o.at("idea").as_string());
    r.status = optionalText(o, "status");
    r.params = optionalText(o, "params");
    r.result = optionalText(o, "result");
    r.error = optionalText(o, "error");
    r.createdAt = optionalText(o, "created_at");
    r.startedAt = optionalText(o, "started_at");
    r.completedAt = optionalText(o, "completed_at");
    r.details = optionalText(o, "details");
    return r;
}

// Keys keep their insertion order, so the order of these assignments is the order in the output.
json::object JobRecord::toJson() const {
    json::object o;
    o["id"] = id;
    o["type"] = type;
    o["idea"] = idea;
    o["status"] = orNull(status);
    o["params"] = orNull(params);
    o["result"] = orNull(result);
    o["error"] = orNull(error);
    o["created_at"] = orNull(createdAt);
    o["started_at"] = orNull(startedAt);
    o["completed_at"] = orNull(completedAt);
    o["details"] = orNull(details);
    return o;
}

json::object JobRecord::paramsObject() const {
    if (!params) return {};
    json::value v = parseJson(*params);
    // Valid JSON is not enough: text such as [1,2] parses but is refused here.
    if (!v.is_object()) throw std::invalid_argument("Job params are not a JSON object");
    return std::move(v.get_object());
}

}  // namespace zephra
