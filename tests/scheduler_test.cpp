// The order commands run in, through the dispatcher and its scheduler.
//   1. Fake commands that a test holds open: reads side by side, writes alone and
//      in order, a read after a write sees it, commands that touch no file and
//      threads outside the commands (run_alone), answers exactly once in a storm.
//   2. The program's own table: a command changes the files only when it is
//      declared a write.
//   3. A restore while saves stream in: every acknowledged save is kept.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backup/copies.hpp"
#include "commands/window.hpp"
#include "common/clock.hpp"
#include "support/fixture.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// ---- 1. Fake commands held open by the test ----

// What the fake commands saw. A held command waits until the test releases its
// tag; a wait that the test never ends gives up after a minute, so that a broken
// order fails the test instead of hanging it (passing never depends on time).
struct Probe {
    std::mutex mutex;
    std::condition_variable changed;
    int reads = 0, writes = 0, copies = 0, alone = 0;  // running now (a copy's own write counts as a write)
    bool overlapped = false;  // something ran beside a job that allows nothing of its kind beside it
    std::int64_t value = 0;   // what the writes change and the reads answer
    std::set<std::string> entered, released;
    std::vector<std::string> log;  // "+tag" on entering, "-tag" on leaving; "tag:turn" for a copy's own write

    template <class Predicate>
    bool await(std::unique_lock<std::mutex>& lock, Predicate done) {
        return changed.wait_for(lock, std::chrono::minutes(1), done);
    }
};
Probe* probe = nullptr;

enum class Fake { read, write, copy, alone };

// Under the probe's lock: notes a job entering, and whether it met one it may not run beside.
void enter(Fake kind, const std::string& tag) {
    const bool clash = probe->alone > 0 || (kind == Fake::alone && probe->reads + probe->writes + probe->copies > 0) ||
                       (kind == Fake::write && probe->reads + probe->writes > 0) ||
                       (kind == Fake::read && probe->writes > 0);
    if (clash) probe->overlapped = true;
    (kind == Fake::read    ? probe->reads
     : kind == Fake::copy  ? probe->copies
     : kind == Fake::alone ? probe->alone
                           : probe->writes) += 1;
    probe->entered.insert(tag);
    probe->log.push_back("+" + tag);
    probe->changed.notify_all();
}
void leave(Fake kind, const std::string& tag) {
    (kind == Fake::read    ? probe->reads
     : kind == Fake::copy  ? probe->copies
     : kind == Fake::alone ? probe->alone
                           : probe->writes) -= 1;
    probe->log.push_back("-" + tag);
    probe->changed.notify_all();
}

// A read answers the value it saw; a write or a job alone adds one and answers the
// new value; a copy answers the value when it started (its moment) and then adds
// one in its own write turn.
Answer run_fake(Call& call, Fake kind, bool held) {
    VTRY(std::string tag, call.args.text("tag"));
    std::unique_lock lock(probe->mutex);
    enter(kind, tag);
    const std::int64_t moment = probe->value;
    if (held && !probe->await(lock, [&] { return probe->released.contains(tag); }))
        return fail("never released: " + tag);
    if (kind == Fake::write || kind == Fake::alone) ++probe->value;
    const std::int64_t seen = kind == Fake::copy ? moment : probe->value;
    if (kind == Fake::copy) {
        lock.unlock();
        run_in_turn(call.write_turn(), [&] {
            std::lock_guard turn_lock(probe->mutex);
            enter(Fake::write, tag + ":turn");
            ++probe->value;
            leave(Fake::write, tag + ":turn");
        });
        lock.lock();
    }
    leave(kind, tag);
    return Reply::json(seen);
}

Answer fake_read(Call& call) { return run_fake(call, Fake::read, false); }
Answer held_read(Call& call) { return run_fake(call, Fake::read, true); }
Answer fake_write(Call& call) { return run_fake(call, Fake::write, false); }
Answer held_write(Call& call) { return run_fake(call, Fake::write, true); }
Answer fake_copy(Call& call) { return run_fake(call, Fake::copy, false); }
Answer held_copy(Call& call) { return run_fake(call, Fake::copy, true); }
Answer fake_alone(Call& call) { return run_fake(call, Fake::alone, false); }
Answer held_alone(Call& call) { return run_fake(call, Fake::alone, true); }
Answer desktop(Call&) { return Reply::null(); }

std::vector<CommandSpec> fake_table() {
    return {
        {"read", fake_read, Access::read},
        {"held_read", held_read, Access::read},
        {"write", fake_write, Access::write},
        {"held_write", held_write, Access::write},
        {"copy", fake_copy, Access::copy},
        {"held_copy", held_copy, Access::copy},
        {"alone", fake_alone, Access::alone},
        {"held_alone", held_alone, Access::alone},
        {"undeclared_write", fake_alone},  // a table that forgot to declare: runs alone
        {"window", desktop, Access::none, Runs::on_main_thread},
        {"dialog", desktop, Access::none},
    };
}

// Runs every work on the caller's thread and counts it.
class MainThreadHost : public Host {
public:
    void set_window_title(std::string_view, std::string_view) override {}
    void run_on_main(const std::function<void()>& work) override {
        ++handed;
        work();
    }
    std::atomic<int> handed{0};
};

class SchedulerTest : public ::testing::Test {
protected:
    SchedulerTest() : dispatcher(fake_table(), 4) {
        probe = &state;
        dispatcher.set_host(&host);
    }
    ~SchedulerTest() override { probe = nullptr; }

    // Posts a fake command with a tag; its answer arrives in the future.
    std::shared_future<Answer> post(std::string_view name, std::string_view tag) {
        auto promise = std::make_shared<std::promise<Answer>>();
        std::shared_future<Answer> future = promise->get_future().share();
        const std::string arguments = R"({"tag":")" + std::string(tag) + R"("})";
        EXPECT_TRUE(dispatcher.dispatch(name, Payload::json(arguments),
                                        [promise](Answer answer) { promise->set_value(std::move(answer)); }));
        return future;
    }
    void release(std::string_view tag) {
        std::lock_guard lock(state.mutex);
        state.released.insert(std::string(tag));
        state.changed.notify_all();
    }
    bool await_entered(std::initializer_list<std::string_view> tags) {
        std::unique_lock lock(state.mutex);
        return state.await(lock, [&] {
            for (std::string_view tag : tags)
                if (!state.entered.contains(std::string(tag))) return false;
            return true;
        });
    }
    // Waits until `count` commands wait for their turn, or `tag` started after all.
    // The dispatcher tells nobody when a call joins the queue: this one looks again
    // every millisecond.
    bool await_waiting(std::size_t count, std::string_view tag) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        std::unique_lock lock(state.mutex);
        while (dispatcher.waiting() != count && !state.entered.contains(std::string(tag))) {
            if (std::chrono::steady_clock::now() > give_up) return false;
            state.changed.wait_for(lock, std::chrono::milliseconds(1));
        }
        return true;
    }
    // Whether `tag` starts within a moment. A right order never starts it, so the
    // answer never depends on the moment's length; a wrong one starts it at once.
    bool starts_soon(std::string_view tag) {
        std::unique_lock lock(state.mutex);
        return state.changed.wait_for(lock, std::chrono::milliseconds(100),
                                      [&] { return state.entered.contains(std::string(tag)); });
    }
    // Where an entry stands in the log; past its end when it is not there.
    std::ptrdiff_t at(std::string_view entry) {
        std::lock_guard lock(state.mutex);
        return std::find(state.log.begin(), state.log.end(), entry) - state.log.begin();
    }
    static std::int64_t value_of(const std::shared_future<Answer>& answer) {
        const Answer& got = answer.get();
        if (!got) {
            ADD_FAILURE() << got.error();
            return -1;
        }
        return std::get<Json>(got->body).get<std::int64_t>();
    }

    Probe state;
    MainThreadHost host;
    Dispatcher dispatcher;  // last: its end waits for the commands still running
};

TEST_F(SchedulerTest, ReadsPostedTogetherRunSideBySide) {
    auto first = post("held_read", "a");
    auto second = post("held_read", "b");
    // Both are open at once: neither is released before the other has started.
    EXPECT_TRUE(await_entered({"a", "b"}));
    release("a");
    release("b");
    EXPECT_EQ(value_of(first), 0);
    EXPECT_EQ(value_of(second), 0);
    EXPECT_FALSE(state.overlapped);
}

// A write waits for every command posted before it and holds every command
// posted after it, whether the write is declared or left undeclared.
TEST_F(SchedulerTest, AWriteRunsAloneBetweenWhatCameBeforeAndAfterIt) {
    for (std::string_view writer : {"write", "undeclared_write"}) {
        SCOPED_TRACE(writer);
        state.log.clear();
        state.entered.clear();
        state.released.clear();
        const std::int64_t before = state.value;
        auto read_before = post("held_read", "r1");
        ASSERT_TRUE(await_entered({"r1"}));
        auto write = post(writer, "w");
        auto read_after = post("read", "r2");
        auto write_after = post("write", "w2");
        // The write waits for the read held open, and everything after it waits too.
        ASSERT_TRUE(await_waiting(3, "w"));
        EXPECT_FALSE(starts_soon("w"));
        EXPECT_FALSE(starts_soon("r2"));
        release("r1");
        EXPECT_EQ(value_of(read_before), before);
        EXPECT_EQ(value_of(write), before + 1);
        EXPECT_EQ(value_of(read_after), before + 1);  // the read after the write sees it
        EXPECT_EQ(value_of(write_after), before + 2);
        EXPECT_THAT(state.log, ElementsAre("+r1", "-r1", "+w", "-w", "+r2", "-r2", "+w2", "-w2"));
        EXPECT_FALSE(state.overlapped);
    }
}

TEST_F(SchedulerTest, NothingStartsBesideAWriteHeldOpen) {
    auto write = post("held_write", "w");
    ASSERT_TRUE(await_entered({"w"}));
    auto read = post("read", "r");
    auto other = post("write", "w2");
    ASSERT_TRUE(await_waiting(2, "r"));
    EXPECT_FALSE(starts_soon("r"));
    EXPECT_FALSE(starts_soon("w2"));
    release("w");
    EXPECT_EQ(value_of(write), 1);
    EXPECT_EQ(value_of(read), 1);
    EXPECT_EQ(value_of(other), 2);
    EXPECT_FALSE(state.overlapped);
}

// A copy (a backup) holds nothing up: reads and writes posted after it run and
// answer while it is held open, and its own write comes when it is released.
TEST_F(SchedulerTest, ReadsAndWritesPostedAfterACopyRunWhileItIsHeldOpen) {
    auto copy = post("held_copy", "c");
    ASSERT_TRUE(await_entered({"c"}));
    auto write = post("write", "w");
    auto read = post("read", "r");
    auto other = post("held_write", "w2");
    EXPECT_EQ(value_of(write), 1);  // answered while the copy is held
    EXPECT_EQ(value_of(read), 1);
    ASSERT_TRUE(await_entered({"w2"}));
    release("c");
    EXPECT_FALSE(starts_soon("c:turn"));  // the copy's own write waits for the write held open
    release("w2");
    EXPECT_EQ(value_of(other), 2);
    EXPECT_EQ(value_of(copy), 0);  // the moment it started
    EXPECT_EQ(state.value, 3);
    EXPECT_THAT(state.log, ElementsAre("+c", "+w", "-w", "+r", "-r", "+w2", "-w2", "+c:turn", "-c:turn", "-c"));
    EXPECT_FALSE(state.overlapped);
}

// A copy starts after the writes posted before it and sees them. Its own write
// waits for the reads running and holds every job posted meanwhile, even a read
// that could have run beside them.
TEST_F(SchedulerTest, ACopySeesTheWritesBeforeItAndItsOwnWriteHoldsWhatCameAfter) {
    auto write = post("held_write", "w");
    ASSERT_TRUE(await_entered({"w"}));
    auto copy = post("held_copy", "c");
    ASSERT_TRUE(await_waiting(1, "c"));
    EXPECT_FALSE(starts_soon("c"));
    release("w");
    ASSERT_TRUE(await_entered({"c"}));
    auto read = post("held_read", "r1");
    ASSERT_TRUE(await_entered({"r1"}));  // beside the copy
    release("c");
    EXPECT_FALSE(starts_soon("c:turn"));
    auto later = post("read", "r2");
    ASSERT_TRUE(await_waiting(1, "r2"));
    EXPECT_FALSE(starts_soon("r2"));
    release("r1");
    EXPECT_EQ(value_of(write), 1);
    EXPECT_EQ(value_of(copy), 1);
    EXPECT_EQ(value_of(read), 1);
    EXPECT_EQ(value_of(later), 2);  // after the copy's own write
    EXPECT_THAT(std::vector(state.log.begin(), state.log.begin() + 7),
                ElementsAre("+w", "-w", "+c", "+r1", "-r1", "+c:turn", "-c:turn"));
    EXPECT_GT(at("+r2"), at("-c:turn"));
    EXPECT_FALSE(state.overlapped);
}

// A job that runs alone (a restore) waits for the copies running, and everything
// posted after it waits for it, copies included.
TEST_F(SchedulerTest, AJobAloneWaitsForCopiesAndHoldsEverythingAfterIt) {
    auto copy = post("held_copy", "c1");
    ASSERT_TRUE(await_entered({"c1"}));
    auto alone = post("held_alone", "a");
    auto next_copy = post("copy", "c2");
    auto read = post("read", "r");
    ASSERT_TRUE(await_waiting(3, "a"));
    EXPECT_FALSE(starts_soon("a"));
    release("c1");
    ASSERT_TRUE(await_entered({"a"}));
    EXPECT_FALSE(starts_soon("c2"));
    EXPECT_FALSE(starts_soon("r"));
    release("a");
    EXPECT_EQ(value_of(copy), 0);
    EXPECT_EQ(value_of(alone), 2);
    EXPECT_EQ(value_of(next_copy), 2);
    EXPECT_GE(value_of(read), 2);
    EXPECT_LT(at("-c1"), at("+a"));
    EXPECT_LT(at("-a"), at("+c2"));
    EXPECT_LT(at("-a"), at("+r"));
    EXPECT_FALSE(state.overlapped);
}

// The window commands and a save dialog touch no shop file: they never wait for
// a command that does, and the window commands are answered within the dispatch.
TEST_F(SchedulerTest, CommandsThatTouchNoFileNeverWaitForOnesThatDo) {
    auto write = post("held_write", "w");
    ASSERT_TRUE(await_entered({"w"}));
    bool window_answered = false;
    ASSERT_TRUE(dispatcher.dispatch("window", Payload::json("{}"), [&](Answer answer) {
        EXPECT_TRUE(answer);
        window_answered = true;
    }));
    EXPECT_TRUE(window_answered);
    EXPECT_EQ(host.handed, 1);
    std::promise<Answer> dialog;
    ASSERT_TRUE(dispatcher.dispatch("dialog", Payload::json("{}"), [&](Answer a) { dialog.set_value(std::move(a)); }));
    EXPECT_TRUE(dialog.get_future().get());  // answered while the write is still held
    release("w");
    EXPECT_EQ(value_of(write), 1);
    EXPECT_EQ(host.handed, 1);
}

// A thread outside the commands (the daily backup) takes its turn as a write.
TEST_F(SchedulerTest, WorkRunAloneWaitsForEarlierCommandsAndHoldsLaterOnes) {
    auto read_before = post("held_read", "r1");
    ASSERT_TRUE(await_entered({"r1"}));
    std::thread outside([&] {
        dispatcher.run_alone([&] {
            std::lock_guard lock(state.mutex);
            state.log.push_back("alone");
            if (state.reads > 0 || state.writes > 0) state.overlapped = true;
        });
    });
    EXPECT_TRUE(await_waiting(1, "never"));
    auto read_after = post("read", "r2");
    EXPECT_TRUE(await_waiting(2, "r2"));
    release("r1");
    outside.join();
    EXPECT_EQ(value_of(read_after), 0);
    EXPECT_THAT(state.log, ElementsAre("+r1", "-r1", "alone", "+r2", "-r2"));
    EXPECT_FALSE(state.overlapped);
}

// Several threads post reads, writes, copies, jobs alone, unknown names and calls
// that do not decode, as fast as they can. Every known call is answered exactly
// once, no job ever ran beside one it may not, and each thread's read and copy see
// the write it posted just before.
TEST_F(SchedulerTest, EveryCallIsAnsweredExactlyOnceUnderAStormOfMixedCalls) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 150;
    struct Round {
        std::atomic<int> answers{0};
        std::atomic<std::int64_t> value{-1};
    };
    // Per thread and round: a write (or a job alone), then a read, a bad call, a
    // copy, an unknown name.
    constexpr int kSlots = 4;
    auto rounds = std::make_unique<Round[]>(kThreads * kRounds * kSlots);
    std::atomic<int> unknown{0};
    std::vector<std::thread> threads;
    {
        Dispatcher storm(fake_table(), 4);
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kRounds; ++i) {
                    Round* slot = &rounds[(t * kRounds + i) * kSlots];
                    auto answer_into = [](Round* round) {
                        return [round](Answer answer) {
                            if (answer) round->value = std::get<Json>(answer->body).get<std::int64_t>();
                            round->answers.fetch_add(1);
                        };
                    };
                    const std::string tag = R"({"tag":"t)" + std::to_string(t) + "-" + std::to_string(i) + R"("})";
                    storm.dispatch(i % 5 == 0 ? "undeclared_write" : "write", Payload::json(tag), answer_into(slot));
                    storm.dispatch("read", Payload::json(tag), answer_into(slot + 1));
                    storm.dispatch("read", Payload::json(R"({"tag":1})"), answer_into(slot + 2));
                    storm.dispatch("copy", Payload::json(tag), answer_into(slot + 3));
                    if (!storm.dispatch("no_such_command", Payload::json("{}"), [](Answer) { std::abort(); }))
                        unknown.fetch_add(1);
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
    }  // the dispatcher's end waits for every call still running; no answer comes later
    EXPECT_EQ(unknown.load(), kThreads * kRounds);
    int wrong = 0;
    for (int i = 0; i < kThreads * kRounds * kSlots; ++i)
        if (rounds[i].answers.load() != 1) ++wrong;
    EXPECT_EQ(wrong, 0) << "calls answered other than once";
    for (int i = 0; i < kThreads * kRounds; ++i) {
        const Round* slot = &rounds[i * kSlots];
        ASSERT_GE(slot[0].value.load(), 1);
        EXPECT_GE(slot[1].value.load(), slot[0].value.load()) << "a read missed the write posted before it";
        EXPECT_EQ(slot[2].value.load(), -1);  // refused: the tag is no text
        EXPECT_GE(slot[3].value.load(), slot[0].value.load()) << "a copy missed the write posted before it";
    }
    EXPECT_EQ(state.value, 2 * kThreads * kRounds);  // each round's write and its copy's own write
    EXPECT_FALSE(state.overlapped);
}

// ---- 2. The program's own table ----

class CommandFilesTest : public testing::CoreTest {
protected:
    // What the files look like: the main file's content as a connection held open
    // across the calls sees it (any commit by another connection changes its data
    // version; and no call closes the last connection, whose checkpoint would
    // write the file), and every file of the data folder by size and time.
    struct Look {
        std::int64_t version;
        std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> files;
        bool operator==(const Look&) const = default;
    };
    Look look(db::Connection& watcher) {
        Look seen{db::query_int64(watcher, "PRAGMA data_version").value_or(-1), {}};
        for (const auto& entry : fs::recursive_directory_iterator(database.data_dir)) {
            if (!entry.is_regular_file()) continue;
            const std::string name = entry.path().string();
            // Readers mark their place in the shared-memory file; its size is enough.
            const bool shared_memory = name.ends_with("-shm");
            seen.files[name] = {entry.file_size(), shared_memory ? fs::file_time_type{} : entry.last_write_time()};
        }
        return seen;
    }
    std::string number(std::string_view sql) { return scalar(sql); }
    // Every row of velmora.db but the backup history, as text.
    std::string rows_but_history(db::Connection& watcher) {
        std::string rows;
        auto tables = watcher.prepare(
            "SELECT name, (SELECT group_concat('quote(\"' || name || '\")', '||'',''||') FROM "
            "pragma_table_info(m.name)) "
            "FROM sqlite_master m WHERE type='table' AND name NOT LIKE 'sqlite_%' AND name <> 'backup_history' "
            "ORDER BY name");
        if (!tables) return "error: " + tables.error();
        while (tables->step().value_or(false)) {
            const std::string table = tables->get_text(0).value_or(""), columns = tables->get_text(1).value_or("");
            rows += table + ": " +
                    number("SELECT group_concat(" + columns + ", ';') FROM (SELECT * FROM \"" + table +
                           "\" ORDER BY rowid)") +
                    "\n";
        }
        return rows;
    }
};

// A command declared as a read (or as touching no shop file) runs beside others,
// so it must change nothing; a command declared as a write, a copy or alone must
// change something, and a copy, which runs beside writes, nothing in velmora.db
// but its history row. Every command of the table runs once, in an order that
// makes each change take effect: the files change exactly when the command is
// declared to change them.
TEST_F(CommandFilesTest, EachCommandChangesTheFilesOnlyWhenDeclaredAWrite) {
    const std::int64_t now = unix_now();
    std::string backup_path;
    struct Step {
        std::string_view name;
        std::function<Json()> arguments;
    };
    auto with = [](Json arguments) { return [arguments] { return arguments; }; };
    auto none = with(Json::object());
    auto newest = [this](std::string table) { return std::stoll(number("SELECT max(id) FROM " + table)); };
    auto by_id = [&](std::string table) { return [&, table] { return Json{{"id", newest(table)}}; }; };
    std::vector<int> jpeg(16, 7);
    jpeg[0] = 0xFF, jpeg[1] = 0xD8, jpeg[2] = 0xFF;
    const std::vector<Step> steps = {
        {"get_quorva_data", none},
        {"set_quorva_name", with({{"name", "دکان"}})},
        {"set_invoice_details", with({{"phone", "1"}, {"address", "2"}, {"note", "3"}})},
        {"set_currency_unit", with({{"unit", "rial"}})},
        {"finish_setup", none},
        {"get_settings_password_status", none},
        {"set_settings_password", with({{"newPassword", "123456"}})},
        {"verify_settings_password", with({{"password", "123456"}})},
        {"set_window_title", with({{"title", "دکان"}})},
        {"open_browser_url", with({{"url", "https://example.com"}})},
        {"open_file_directory", [&] { return Json{{"filePath", database.main_path().string()}}; }},
        {"list_accounts", none},
        {"save_account", with({{"input", {{"name", "بانک"}, {"kind", "bank"}}}})},
        {"list_categories", none},
        {"save_category", with({{"input", {{"name", "کارمزد"}, {"kind", "income"}}}})},
        {"list_parties", none},
        {"save_party", with({{"input", {{"name", "خریدار"}, {"kind", "customer"}}}})},
        {"get_party_statement", [&] { return Json{{"partyId", newest("parties")}}; }},
        {"list_products", none},
        {"save_product", with({{"input", {{"name", "کالا"}}}})},
        {"adjust_product_stock",
         [&] { return Json{{"productId", newest("products")}, {"stock", 5000}, {"note", ""}}; }},
        {"list_stock_movements", [&] { return Json{{"productId", newest("products")}}; }},
        {"set_product_image", [&] { return Json{{"productId", newest("products")}, {"image", jpeg}}; }},
        {"get_product_image", [&] { return Json{{"productId", newest("products")}}; }},
        {"delete_product_image", [&] { return Json{{"productId", newest("products")}}; }},
        {"save_invoice",
         [&] {
             Json item{{"productId", newest("products")}, {"quantity", 1000}, {"unitPrice", 50}};
             Json paid{{"accountId", 1}, {"amount", 50}};
             return Json{{"input", {{"kind", "sale"}, {"at", now - 100}, {"items", {item}}, {"payments", {paid}}}}};
         }},
        {"list_invoices", with({{"from", 0}, {"to", now + 100}})},
        {"get_invoice", by_id("invoices")},
        {"cancel_invoice", by_id("invoices")},
        {"save_transaction",
         with({{"input", {{"kind", "income"}, {"at", now - 100}, {"amount", 5}, {"accountId", 1}}}})},
        {"delete_transaction", [&] { return Json{{"id", newest("transactions")}, {"following", false}}; }},
        {"add_monthly_expenses",
         with({{"input", {{"kind", "expense"}, {"amount", 500}, {"accountId", 1}, {"categoryId", 1}, {"at", 0}}},
               {"dates", {now - 3600, now + 30 * 86400}}})},
        {"list_transactions", with({{"from", 0}, {"to", now + 100}})},
        {"list_due_expenses", with({{"until", now + 40 * 86400}})},
        {"pay_expense", [&] { return Json{{"id", newest("transactions")}, {"accountId", 1}, {"at", now}}; }},
        {"save_cheque",
         [&] {
             return Json{{"input", {{"kind", "received"}, {"amount", 600}, {"dueAt", now + 86400}, {"partyId", 1}}}};
         }},
        {"list_cheques", none},
        {"list_due_cheques", with({{"until", now + 2 * 86400}})},
        {"bounce_cheque", by_id("cheques")},
        {"reopen_cheque", by_id("cheques")},
        {"clear_cheque", [&] { return Json{{"id", newest("cheques")}, {"accountId", 1}, {"at", now}}; }},
        {"delete_cheque",
         [&] {
             exec(
                 "INSERT INTO cheques(kind, amount, due_at, status, created_at) VALUES ('issued', 5, 0, 'pending', 0)");
             return Json{{"id", newest("cheques")}};
         }},
        {"get_report_rows", with({{"from", 0}, {"to", now + 100}})},
        {"export_records", none},
        {"save_export_file", with({{"fileName", "x"}, {"format", "pdf"}, {"data", {37, 80, 68, 70, 45}}})},
        {"delete_party",
         [&] {
             exec("INSERT INTO parties(name, created_at) VALUES ('رفته', 0)");
             return Json{{"id", newest("parties")}};
         }},
        {"delete_product", by_id("products")},
        {"delete_category", by_id("categories")},
        {"delete_account", by_id("accounts")},
        {"get_backup_setting", none},
        {"set_backup_destination", [&] { return Json{{"destination", (temp.path() / "copies").string()}}; }},
        {"run_backup_now", none},
        {"list_backup_history", none},
        {"restore_backup", [&] { return Json{{"source", backup_path}}; }},
        {"reset_database", none},
        {"get_sample_status", none},
        {"open_sample", with({{"fresh", true}})},
        {"leave_sample", none},
    };

    std::map<std::string_view, Access> declared;
    for (const CommandSpec& entry : core_commands()) declared[entry.name] = entry.access;
    for (const CommandSpec& entry : window_commands()) declared[entry.name] = entry.access;
    std::set<std::string_view> ran;
    auto watcher = connect_main();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(declared.contains(step.name));
        ran.insert(step.name);
        const Json arguments = step.arguments();
        const Access access = declared[step.name];
        const Look before = look(watcher);
        const std::string rows_before = access == Access::copy ? rows_but_history(watcher) : "";
        ASSERT_EQ(rows_before.find(" failed: "), std::string::npos) << rows_before;
        Answer answer = dispatcher.call(step.name, arguments.dump());
        const bool changed = !(look(watcher) == before);
        if (access == Access::write || access == Access::copy || access == Access::alone) {
            ASSERT_TRUE(answer) << answer.error();  // a change that failed proves nothing
            EXPECT_TRUE(changed) << "declared to change the files, changed nothing";
            if (access == Access::copy) {
                EXPECT_EQ(rows_but_history(watcher), rows_before) << "a copy wrote rows";
            }
        } else {
            EXPECT_FALSE(changed) << "declared " << (access == Access::read ? "a read" : "as touching no file")
                                  << ", changed the files";
        }
        if (step.name == "run_backup_now") backup_path = std::get<Json>(answer->body)["destination"];
    }
    EXPECT_EQ(ran.size(), declared.size()) << "every command runs once";
}

// ---- 3. A restore while saves stream in ----

class RestoreOrderTest : public testing::CoreTest {};

// Saves keep coming from another thread, a few milliseconds apart, before, while
// and after a restore runs. A save answered with an id ran either before the
// restore (it is in the safety copy) or after it (it is in the restored file),
// never both, under the id it was answered with.
TEST_F(RestoreOrderTest, EveryAcknowledgedSaveIsInTheSafetyCopyOrTheRestoredFile) {
    // A shop large enough for the restore to take a while.
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 30000) INSERT INTO parties(name, "
        "address, created_at) SELECT 'p' || i, hex(randomblob(100)), 1 FROM n");
    auto backup = run_backup(database.main_only(), temp.path() / "out", false, 1709622542);
    ASSERT_TRUE(backup) << backup.error();

    struct Save {
        std::string name;
        std::int64_t id;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Save> acknowledged;
    std::atomic<bool> stop{false};
    std::thread saver([&] {
        for (int i = 0; !stop; ++i) {
            const std::string name = "ذخیره " + std::to_string(i);
            Json input{{"name", name}};
            Answer saved = dispatcher.call("save_product", Json{{"input", input}}.dump());
            if (saved) {
                std::lock_guard lock(mutex);
                acknowledged.push_back({name, std::get<Json>(saved->body).get<std::int64_t>()});
                changed.notify_all();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    auto saves_reach = [&](std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::minutes(1), [&] { return acknowledged.size() >= count; });
    };
    bool started = saves_reach(5);
    std::string restored;
    std::size_t after_restore = 0;
    if (started) {
        restored = call("restore_backup", Json{{"source", backup->destination}}.dump());
        std::lock_guard lock(mutex);
        after_restore = acknowledged.size();
    }
    bool went_on = started && saves_reach(after_restore + 5);
    stop = true;
    saver.join();
    ASSERT_TRUE(started && went_on);
    ASSERT_THAT(restored, ::testing::HasSubstr(R"("success":true)"));

    std::vector<fs::path> safety;
    for (const auto& entry : fs::directory_iterator(database.data_dir / "backups"))
        if (entry.path().filename().string().starts_with("before-restore-")) safety.push_back(entry.path());
    ASSERT_EQ(safety.size(), 1u);
    auto kept_in = [&](const fs::path& file, const Save& save) {
        return scalar_on(file, "SELECT count(*) FROM products WHERE id=" + std::to_string(save.id) + " AND name='" +
                                   save.name + "'");
    };
    int lost = 0;
    for (const Save& save : acknowledged) {
        const std::string in_safety = kept_in(safety[0], save), in_live = kept_in(database.main_path(), save);
        if ((in_safety == "1") == (in_live == "1")) {
            ++lost;
            ADD_FAILURE() << save.name << " (id " << save.id << "): safety copy " << in_safety << ", restored file "
                          << in_live;
        }
    }
    EXPECT_EQ(lost, 0) << "of " << acknowledged.size() << " acknowledged saves";
    EXPECT_EQ(scalar("PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace velmora
