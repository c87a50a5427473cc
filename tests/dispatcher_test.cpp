// Name matching, answers from the workers, and the command table of the dispatcher.
#include <algorithm>
#include <future>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/window.hpp"
#include "support/fixture.hpp"

namespace velmora {
namespace {

using ::testing::StartsWith;

class DispatcherTest : public testing::CoreTest {};

TEST_F(DispatcherTest, NamesMatchExactlyAndOnlyWhole) {
    // Shows first that the exact name works, so the refusals below are due to the changed names
    // and not to a missing command.
    EXPECT_EQ(call("list_categories", "{}").substr(0, 8), R"([{"id":1)");
    using namespace std::string_literals;
    // The `s` suffix matters for the last entry: it keeps the zero byte as a sixteenth character.
    // As a plain C string the text would end before it and become the valid name.
    for (const std::string& near : {"List_categories"s, "list_categories "s, "list_categorie"s, "list_categoriess"s,
                                    " list_categories"s, "list-categories"s, ""s, "list_categories\0"s}) {
        SCOPED_TRACE(near);
        EXPECT_EQ(call(near), "error: Command " + near + " not found");
    }
}

TEST_F(DispatcherTest, EveryCoreCommandReachesItsOwnHandler) {
    std::set<std::string_view> names;
    for (const CommandSpec& entry : core_commands()) {
        // insert reports false in `second` when the name is already in the set, which is how a
        // double registration is found.
        EXPECT_TRUE(names.insert(entry.name).second) << "registered twice: " << entry.name;
        EXPECT_TRUE(dispatcher.knows(entry.name));
        std::string changed(entry.name);
        // The last letter is swapped for one that is sure to differ: `x` normally, or `y` when the
        // name already ends in `x`.
        changed.back() = changed.back() == 'x' ? 'y' : 'x';
        EXPECT_FALSE(dispatcher.knows(changed)) << changed;
    }
    // One letter short of the real command export_records, so a match by prefix would be caught
    // here.
    EXPECT_EQ(call("export_record"), "error: Command export_record not found");
}

TEST_F(DispatcherTest, CategoriesAreListedByKindThenId) {
    // Switching off 2 and 9 shows that inactive categories are left out while the other seven keep
    // their order.
    exec("UPDATE categories SET active=0 WHERE id IN (2, 9)");
    auto list = Json::parse(call("list_categories"));
    std::vector<std::int64_t> ids;
    for (const Json& c : list) ids.push_back(c["id"]);
    EXPECT_THAT(ids, ::testing::ElementsAre(1, 3, 4, 5, 6, 7, 8));
    // The exact text also fixes which fields the page receives: `active` is used for filtering but
    // is not sent.
    EXPECT_EQ(list[0].dump(), R"({"id":1,"name":"اجاره","kind":"expense"})");
    exec("UPDATE categories SET active=0");
    // With no active category left, the reply is an empty array and not null or an error.
    EXPECT_EQ(call("list_categories"), "[]");
}

TEST_F(DispatcherTest, AStorageFailureReadsAsSentenceAndCause) {
    // A second connection to the same database removes the table behind the dispatcher's back, so
    // the command fails inside SQLite and not in its argument decoding.
    auto blocker = connect_main();
    ASSERT_TRUE(blocker.execute_batch("DROP INDEX categories_name_idx; DROP TABLE categories"));
    // The command's own sentence comes first, then a colon and SQLite's message unchanged.
    EXPECT_EQ(call("list_categories"), "error: خواندن دستهها ناموفق بود: no such table: categories");
}

// A long read that waits for the test to release it, to show that commands answer
// later and do not hold up the calls that may run beside them.
std::promise<void>* g_release = nullptr;
// The handler receives nothing but the call, so the promise reaches it through the global pointer,
// which must be set before the command is dispatched.
Answer slow_task(Call& call) {
    VTRY(bool fresh, call.args.boolean("fresh"));
    VTRY(Database database, call.database());
    // A promise hands out its future only once, so one release serves a single run that gets this
    // far. The later call with `fresh` set to 1 does not reach this line, because decoding the
    // boolean fails first.
    g_release->get_future().wait();
    return Reply::json(Json{{"fresh", fresh}, {"thread", "worker"}});
}

TEST_F(DispatcherTest, CommandsAnswerFromAWorkerAfterDispatchReturned) {
    std::vector<CommandSpec> table = core_commands();
    // Registered as a read so that it may run beside other reads; the quick command sent further
    // down could otherwise be kept waiting until the release.
    table.push_back({"slow_task", slow_task, Access::read});
    Dispatcher with_task(table);
    // slow_task asks for the database before it waits, so without this it would answer at once
    // with the missing state error.
    with_task.manage(database);

    std::promise<void> release;
    g_release = &release;
    std::promise<Answer> task_answer;
    const auto main_thread = std::this_thread::get_id();
    std::thread::id answered_on;
    ASSERT_TRUE(with_task.dispatch("slow_task", Payload::json(R"({"fresh":true})"), [&](Answer a) {
        // The thread id is stored before the promise is set. Setting the promise and getting its
        // future order the two threads, so the test may read the id after get() without a lock;
        // with the lines swapped that would be a data race.
        answered_on = std::this_thread::get_id();
        task_answer.set_value(std::move(a));
    }));
    auto future = task_answer.get_future();
    // A timeout is the wanted result: the dispatch has returned while the command is still blocked
    // and unanswered.
    EXPECT_EQ(future.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // A read sent afterwards is answered first.
    EXPECT_TRUE(with_task.call("get_settings_password_status", "{}"));
    // Must stay below the quick read. Released earlier, the slow command could finish first, and
    // the read would no longer show that it can overtake a waiting one.
    release.set_value();
    Answer answer = future.get();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->text(), R"({"fresh":true,"thread":"worker"})");
    EXPECT_NE(answered_on, main_thread);

    // Decoding failures are answered from the worker too.
    auto bad = with_task.call("slow_task", R"({"fresh":1})");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(),
              "invalid args `fresh` for command `slow_task`: invalid type: integer `1`, expected a boolean");
}

Answer throwing(Call&) { throw std::runtime_error("boom"); }

TEST_F(DispatcherTest, AHandlerThatThrowsStillAnswersAndTheProcessGoesOn) {
    // No state is registered because the handler throws before asking for any.
    Dispatcher guarded({{"throwing_cmd", throwing}});
    auto answer = guarded.call("throwing_cmd", "{}");
    ASSERT_FALSE(answer);
    // The exception ends up as an ordinary error answer to the caller. Only the start of the text
    // is fixed, so the rest may change freely.
    EXPECT_THAT(answer.error(), StartsWith("command throwing_cmd failed"));
}

TEST_F(DispatcherTest, RepliesAreJsonOrRawBytes) {
    EXPECT_EQ(Reply::null().text(), "null");
    EXPECT_EQ(Reply::json(42).text(), "42");
    EXPECT_EQ(Reply::json("ولمورا").text(), "\"ولمورا\"");
    // The byte 0xFF can never occur in UTF-8, and a JSON reply must be valid UTF-8, so it is
    // replaced by U+FFFD, the three bytes EF BF BD, while the text around it is kept.
    EXPECT_EQ(Reply::json(std::string("bad \xff byte")).text(), "\"bad \xEF\xBF\xBD byte\"");
    Reply bytes = Reply::bytes({0xff, 0xd8});
    // Bytes are held apart from JSON text in the reply body, so a caller checks the form before
    // taking the vector out.
    EXPECT_TRUE(bytes.is_bytes());
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(bytes.body).size(), 2u);
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// The whole command interface: every name, its arguments in decoding order with
// their kinds, whether it takes the shared state, and what it does to the shop's
// files (which decides what it may run beside).
struct Arg {
    // Used both as the payload key and inside the expected failure text, so its spelling must
    // match the one the handler asks for.
    const char* key;
    const char* kind;  // int, opt_int, text, opt_text, bool, bytes, ints, or a record name
};
struct CommandRow {
    const char* name;
    // Listed in the order the handler decodes them. The test supplies them one after another and
    // fails if a handler asks in another order.
    std::vector<Arg> args;
    // When true, a call with good arguments must end in the missing state error; when false, the
    // test does not make that call at all.
    bool needs_database;
    Access access;
};

const std::vector<CommandRow>& command_table() {
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays good. Rows are looked up by name, so their order is free, but a new command needs a
    // row here and a higher total in the test below.
    static const std::vector<CommandRow> rows = {
        {"get_quorva_data", {}, true, Access::read},
        {"set_quorva_name", {{"name", "text"}}, true, Access::write},
        {"set_invoice_details", {{"phone", "text"}, {"address", "text"}, {"note", "text"}}, true, Access::write},
        {"set_currency_unit", {{"unit", "text"}}, true, Access::write},
        {"finish_setup", {}, true, Access::write},
        {"get_settings_password_status", {}, true, Access::read},
        {"verify_settings_password", {{"password", "text"}}, true, Access::read},
        {"set_settings_password", {{"currentPassword", "opt_text"}, {"newPassword", "opt_text"}}, true, Access::write},
        {"reset_database", {}, true, Access::write},
        {"set_window_title", {{"title", "text"}}, false, Access::none},
        {"open_browser_url", {{"url", "text"}}, false, Access::none},
        {"open_file_directory", {{"filePath", "text"}}, false, Access::none},
        {"list_accounts", {}, true, Access::read},
        {"save_account", {{"input", "struct Account"}}, true, Access::write},
        {"delete_account", {{"id", "int"}}, true, Access::write},
        {"list_categories", {}, true, Access::read},
        {"save_category", {{"input", "struct Category"}}, true, Access::write},
        {"delete_category", {{"id", "int"}}, true, Access::write},
        {"list_parties", {}, true, Access::read},
        {"save_party", {{"input", "struct Party"}}, true, Access::write},
        {"delete_party", {{"id", "int"}}, true, Access::write},
        {"get_party_statement", {{"partyId", "int"}}, true, Access::read},
        {"list_products", {}, true, Access::read},
        {"save_product", {{"input", "struct Product"}}, true, Access::write},
        {"delete_product", {{"id", "int"}}, true, Access::write},
        {"adjust_product_stock", {{"productId", "int"}, {"stock", "int"}, {"note", "text"}}, true, Access::write},
        {"list_stock_movements", {{"productId", "int"}}, true, Access::read},
        {"set_product_image", {{"productId", "int"}, {"image", "bytes"}}, true, Access::write},
        {"get_product_image", {{"productId", "int"}}, true, Access::read},
        {"delete_product_image", {{"productId", "int"}}, true, Access::write},
        {"save_invoice", {{"input", "struct InvoiceInput"}}, true, Access::write},
        {"cancel_invoice", {{"id", "int"}}, true, Access::write},
        {"list_invoices",
         {{"kind", "opt_text"}, {"partyId", "opt_int"}, {"from", "int"}, {"to", "int"}},
         true,
         Access::read},
        {"get_invoice", {{"id", "int"}}, true, Access::read},
        {"list_transactions", {{"from", "int"}, {"to", "int"}}, true, Access::read},
        {"list_due_expenses", {{"until", "int"}}, true, Access::read},
        {"save_transaction", {{"input", "struct Transaction"}}, true, Access::write},
        {"pay_expense", {{"id", "int"}, {"accountId", "int"}, {"at", "int"}}, true, Access::write},
        {"add_monthly_expenses", {{"input", "struct Transaction"}, {"dates", "ints"}}, true, Access::write},
        {"delete_transaction", {{"id", "int"}, {"following", "bool"}}, true, Access::write},
        {"list_cheques", {}, true, Access::read},
        {"list_due_cheques", {{"until", "int"}}, true, Access::read},
        {"save_cheque", {{"input", "struct Cheque"}}, true, Access::write},
        {"clear_cheque", {{"id", "int"}, {"accountId", "int"}, {"at", "int"}}, true, Access::write},
        {"bounce_cheque", {{"id", "int"}}, true, Access::write},
        {"reopen_cheque", {{"id", "int"}}, true, Access::write},
        {"delete_cheque", {{"id", "int"}}, true, Access::write},
        {"get_report_rows", {{"from", "int"}, {"to", "int"}}, true, Access::read},
        {"export_records", {}, true, Access::read},
        {"save_export_file", {{"fileName", "text"}, {"format", "text"}, {"data", "bytes"}}, false, Access::none},
        {"open_sample", {{"fresh", "bool"}}, true, Access::alone},
        {"leave_sample", {}, true, Access::alone},
        {"get_sample_status", {}, true, Access::read},
        {"get_backup_setting", {}, true, Access::read},
        {"set_backup_destination", {{"destination", "text"}}, true, Access::write},
        {"list_backup_history", {}, true, Access::read},
        {"restore_backup", {{"source", "text"}}, true, Access::alone},
        {"run_backup_now", {}, true, Access::copy},
    };
    return rows;
}

// A value that decodes for the kind, and one that does not with the text it gives.
Json valid_value(std::string_view kind) {
    // The values only have to decode. Records hold just enough for that, such as a sale with no
    // items, because the calls made with them stop at the missing state before any business rule
    // is applied.
    if (kind == "int") return 1;
    if (kind == "opt_int" || kind == "opt_text") return nullptr;
    if (kind == "text") return "x";
    if (kind == "bool") return false;
    if (kind == "bytes" || kind == "ints") return Json::array({1, 2});
    if (kind == "struct Account") return Json{{"name", "a"}, {"kind", "cash"}};
    if (kind == "struct Category") return Json{{"name", "a"}, {"kind", "income"}};
    if (kind == "struct Party") return Json{{"name", "a"}, {"kind", "customer"}};
    if (kind == "struct Product") return Json{{"name", "a"}};
    if (kind == "struct InvoiceInput") return Json{{"kind", "sale"}, {"at", 1}, {"items", Json::array()}};
    if (kind == "struct Transaction") return Json{{"kind", "income"}, {"at", 1}, {"amount", 1}};
    if (kind == "struct Cheque") return Json{{"kind", "received"}, {"amount", 1}, {"dueAt", 1}};
    // A kind misspelt in the table is reported as a test failure here instead of passing quietly
    // as null.
    ADD_FAILURE() << "no value for kind " << kind;
    return nullptr;
}

std::string wrong_type_text(std::string_view kind) {
    // Must agree with wrong_value: records are given `true`, since an object could be taken as a
    // record with missing fields, and all other kinds are given an empty object. So `opt_int`
    // yields `invalid type: map, expected i64`.
    if (kind.starts_with("struct ")) return "invalid type: boolean `true`, expected " + std::string(kind);
    std::string expected = kind == "int" || kind == "opt_int"     ? "i64"
                           : kind == "text" || kind == "opt_text" ? "a string"
                           : kind == "bool"                       ? "a boolean"
                                                                  : "a sequence";
    return "invalid type: map, expected " + expected;
}

Json wrong_value(std::string_view kind) { return kind.starts_with("struct ") ? Json(true) : Json::object(); }

TEST(CommandTable, EveryCommandDecodesItsArgumentsInOrderThenLooksUpTheState) {
    std::vector<CommandSpec> table = core_commands();
    for (const CommandSpec& entry : window_commands()) table.push_back(entry);
    ASSERT_EQ(table.size(), 58u);
    // Without state, the commands that need the database are stopped after decoding, so the whole
    // table can be tried without touching any shop data.
    Dispatcher stateless(table);  // no state registered

    std::set<std::string_view> listed;
    for (const CommandRow& row : command_table()) {
        SCOPED_TRACE(row.name);
        listed.insert(row.name);
        auto found = std::find_if(table.begin(), table.end(), [&](const CommandSpec& e) { return e.name == row.name; });
        ASSERT_NE(found, table.end());
        EXPECT_EQ(found->access, row.access);

        const std::string prefix = "invalid args `";
        Json payload = Json::object();
        // The payload grows by one valid argument per round, which proves the order. For
        // adjust_product_stock, `{}` must name productId, then `{"productId":1}` must name stock,
        // and with both present note is the one missing.
        for (const Arg& arg : row.args) {
            SCOPED_TRACE(arg.key);
            const std::string wrap = prefix + arg.key + "` for command `" + row.name + "`: ";
            const bool optional = std::string_view(arg.kind).starts_with("opt_");
            // Leaving out an optional argument is no error, so such a key is tested with a wrong
            // type only.
            if (!optional) {
                auto missing = stateless.call(row.name, payload.dump());
                ASSERT_FALSE(missing);
                EXPECT_EQ(missing.error(), wrap + "command " + row.name + " missing required key " + arg.key);
            }
            // The wrong value goes into a copy, so the payload for the next argument holds nothing
            // but valid ones.
            Json wrong = payload;
            wrong[arg.key] = wrong_value(arg.kind);
            auto refused = stateless.call(row.name, wrong.dump());
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error(), wrap + wrong_type_text(arg.kind));
            payload[arg.key] = valid_value(arg.kind);
        }
        // Commands that need no database are not called with complete arguments, because nothing
        // would stop them from doing their real work, such as opening a browser or saving a file.
        if (row.needs_database) {
            auto answer = stateless.call(row.name, payload.dump());
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), std::string("state not managed for field `database` on command `") + row.name +
                                          "`. You must call `.manage()` before using this command");
        }
    }
    // The listed names are distinct and each was found in the table, which itself has 58 entries.
    // Equal totals therefore mean that no registered command is left out of the list and none is
    // registered twice.
    EXPECT_EQ(listed.size(), 58u);
}

}  // namespace
}  // namespace velmora
