// Writes statement rows as JSON objects, column by column, for the list commands.
#include "commands/rows.hpp"

namespace velmora {

// An error leaves the object half written, so a caller that gets one must drop the writer's text,
// as query_rows_json does by returning early.
Status write_fields(const db::Statement& stmt, std::span<const Column> columns, JsonWriter& out) {
    // The index serves twice, as the place in columns and as the statement's column number, so the
    // query must select its columns in the order of the list.
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
        const Column& column = columns[static_cast<std::size_t>(i)];
        out.key(column.key);
        switch (column.kind) {
            case Col::Text: {
                VTRY(std::string v, stmt.get_text(i));
                out.value(v);
                break;
            }
            case Col::OptText: {
                VTRY(auto v, stmt.get_optional_text(i));
                out.value(v);
                break;
            }
            case Col::Int: {
                VTRY(std::int64_t v, stmt.get_int64(i));
                out.value(v);
                break;
            }
            case Col::OptInt: {
                VTRY(auto v, stmt.get_optional_int64(i));
                out.value(v);
                break;
            }
            case Col::Bool: {
                VTRY(bool v, stmt.get_bool(i));
                out.value(v);
                break;
            }
        }
    }
    return {};
}

// Rows are written from where the statement stands: a row stepped over beforehand is not included,
// and a statement with no rows left gives an empty array.
Status write_rows(db::Statement& stmt, std::span<const Column> columns, JsonWriter& out) {
    out.begin_array();
    for (;;) {
        VTRY(bool row, stmt.step());
        if (!row) break;
        out.begin_object();
        VCHECK(write_fields(stmt, columns, out));
        out.end_object();
    }
    out.end_array();
    return {};
}

// The writer is local, so the caller gets either the complete array or an error, never part of the
// text.
Result<std::string> query_rows_json(db::Connection& connection, std::string_view sql,
                                    std::initializer_list<db::Statement::Value> values,
                                    std::span<const Column> columns) {
    VTRY(db::Statement stmt, connection.prepare(sql));
    VCHECK(stmt.bind_all(values));
    JsonWriter out;
    VCHECK(write_rows(stmt, columns, out));
    return out.take();
}

}  // namespace velmora
