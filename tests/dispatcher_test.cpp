// Name matching, task commands and answers of the dispatcher.
#include <future>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fixture.hpp"

namespace velmora {
namespace {

using ::testing::StartsWith;

class DispatcherTest : public testing::CoreTest {};

TEST_F(DispatcherTest, NamesMatchExactlyAndOnlyWhole) {
    EXPECT_EQ(call("list_categories", "{}").substr(0, 8), R"([{"id":1)");
    using namespace std::string_literals;
    for (const std::string& near : {"List_categories"s, "list_categories "s, "list_categorie"s, "list_categoriess"s,
                                    " list_categories"s, "list-categories"s, ""s, "list_categories\0"s}) {
        SCOPED_TRACE(near);
        EXPECT_EQ(call(near), "error: Command " + near + " not found");
    }
}

TEST_F(DispatcherTest, EveryCoreCommandReachesItsOwnHandler) {
    std::set<std::string_view> names;
    for (const CommandSpec& entry : core_commands()) {
        EXPECT_TRUE(names.insert(entry.name).second) << "registered twice: " << entry.name;
        EXPECT_TRUE(dispatcher.knows(entry.name));
        std::string changed(entry.name);
        changed.back() = changed.back() == 'x' ? 'y' : 'x';
        EXPECT_FALSE(dispatcher.knows(changed)) << changed;
    }
    EXPECT_EQ(call("export_record"), "error: Command export_record not found");
}

TEST_F(DispatcherTest, CategoriesAreListedByKindThenId) {
    exec("UPDATE categories SET active=0 WHERE id IN (2, 9)");
    auto list = Json::parse(call("list_categories"));
    std::vector<std::int64_t> ids;
    for (const Json& c : list) ids.push_back(c["id"]);
    EXPECT_THAT(ids, ::testing::ElementsAre(1, 3, 4, 5, 6, 7, 8));
    EXPECT_EQ(list[0].dump(), R"({"id":1,"name":"اجاره","kind":"expense"})");
    exec("UPDATE categories SET active=0");
    EXPECT_EQ(call("list_categories"), "[]");
}

TEST_F(DispatcherTest, AStorageFailureReadsAsSentenceAndCause) {
    auto blocker = connect_main();
    ASSERT_TRUE(blocker.execute_batch("DROP INDEX categories_name_idx; DROP TABLE categories"));
    EXPECT_EQ(call("list_categories"), "error: خواندن دستهها ناموفق بود: no such table: categories");
}

// A task that waits for the test to release it, to show that tasks answer later
// and do not hold up synchronous calls.
std::promise<void>* g_release = nullptr;
Answer slow_task(Call& call) {
    VTRY(bool fresh, call.args.boolean("fresh"));
    VTRY(Database database, call.database());
    g_release->get_future().wait();
    return Reply::json(Json{{"fresh", fresh}, {"thread", "worker"}});
}

TEST_F(DispatcherTest, TaskCommandsAnswerFromTheirTaskAfterDispatchReturned) {
    std::vector<CommandSpec> table = core_commands();
    table.push_back({"slow_task", slow_task, true});
    Dispatcher with_task(table);
    with_task.manage(database);

    std::promise<void> release;
    g_release = &release;
    std::promise<Answer> task_answer;
    const auto main_thread = std::this_thread::get_id();
    std::thread::id answered_on;
    ASSERT_TRUE(with_task.dispatch("slow_task", Payload::json(R"({"fresh":true})"), [&](Answer a) {
        answered_on = std::this_thread::get_id();
        task_answer.set_value(std::move(a));
    }));
    auto future = task_answer.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // A synchronous call sent afterwards is answered first.
    EXPECT_TRUE(with_task.call("get_settings_password_status", "{}"));
    release.set_value();
    Answer answer = future.get();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->text(), R"({"fresh":true,"thread":"worker"})");
    EXPECT_NE(answered_on, main_thread);

    // Decoding failures of a task are answered from the task too.
    auto bad = with_task.call("slow_task", R"({"fresh":1})");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(),
              "invalid args `fresh` for command `slow_task`: invalid type: integer `1`, expected a boolean");
}

Answer throwing(Call&) { throw std::runtime_error("boom"); }

TEST_F(DispatcherTest, AHandlerThatThrowsStillAnswersAndTheProcessGoesOn) {
    Dispatcher guarded({{"throwing_cmd", throwing}});
    auto answer = guarded.call("throwing_cmd", "{}");
    ASSERT_FALSE(answer);
    EXPECT_THAT(answer.error(), StartsWith("command throwing_cmd failed"));
}

TEST_F(DispatcherTest, RepliesAreJsonOrRawBytes) {
    EXPECT_EQ(Reply::null().text(), "null");
    EXPECT_EQ(Reply::json(42).text(), "42");
    EXPECT_EQ(Reply::json("ولمورا").text(), "\"ولمورا\"");
    EXPECT_EQ(Reply::json(std::string("bad \xff byte")).text(), "\"bad \xEF\xBF\xBD byte\"");
    Reply bytes = Reply::bytes({0xff, 0xd8});
    EXPECT_TRUE(bytes.is_bytes());
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(bytes.body).size(), 2u);
}

}  // namespace
}  // namespace velmora
