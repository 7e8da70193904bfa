/*
 * Exercises the shell side of a sandbox machine: the recycle bin, the administrator answer and
 * shell_execute. A test prepares the machine with bin items, a fault or the admin flag, calls
 * shell(), then compares the answer with the JSON state the machine keeps. The fixture builds its
 * machine anew for each test.
 */
#include <gtest/gtest.h>

#include "platform/sandbox/facilities.h"
#include "platform/sandbox/state_util.h"
#include "support/test_env.h"

using namespace quorlin::platform;
using namespace quorlin::platform::sandbox;

namespace {

class SandboxShellTest : public ::testing::Test {
protected:
    void SetUp() override { machine = SandboxMachine::create(home.path() / "machine"); }
    // Members are destroyed in reverse order, so the machine goes before the home that holds its
    // directory.
    quorlin::test::ScopedHome home;
    std::unique_ptr<SandboxMachine> machine;
};

TEST_F(SandboxShellTest, EmptyingTheBinRemovesEveryItem) {
    add_recycle_bin_item(*machine, "a.txt", 1 * 1024);
    add_recycle_bin_item(*machine, "b.txt", 2 * 1024);
    EXPECT_EQ(machine->shell()->empty_recycle_bin(3), 0);
    const auto state = machine->load_state("recycle_bin.json");
    EXPECT_TRUE(state["items"].empty());
    EXPECT_EQ(state["last_empty_flags"], 3);
    // The bin is read again through COM, so both views must agree that it is empty.
    EXPECT_EQ(machine->com()->create_shell_application()->name_space(kRecycleBinFolder)->items()->count(), 0);
}

TEST_F(SandboxShellTest, TheBinsTotalIsItsItemsTrueSizes) {
    EXPECT_EQ(machine->shell()->query_recycle_bin().items, 0);
    add_recycle_bin_item(*machine, "a.txt", 1263616);
    add_recycle_bin_item(*machine, "b.iso", 2147483648);
    const auto totals = machine->shell()->query_recycle_bin();
    EXPECT_EQ(totals.items, 2);
    // 2147483648 is 2^31, one more than a signed 32-bit number holds, so the sum 2148747264 needs
    // a 64-bit total.
    EXPECT_EQ(totals.bytes, 1263616 + 2147483648LL);
    machine->set_fault("recycle_bin_unreadable", true);
    EXPECT_THROW(machine->shell()->query_recycle_bin(), ComError);
}

TEST_F(SandboxShellTest, FailingEmptyAnswersAFailingHresultAndKeepsTheItems) {
    add_recycle_bin_item(*machine, "a.txt", 1 * 1024);
    machine->set_fault("empty_recycle_bin_fails", true);
    // A failing HRESULT has its top bit set, which makes it negative as a signed number.
    EXPECT_LT(machine->shell()->empty_recycle_bin(3), 0);
    EXPECT_EQ(machine->load_state("recycle_bin.json")["items"].size(), 1u);
}

TEST_F(SandboxShellTest, AdminFollowsTheMachineAndShellExecuteOnlyRecords) {
    EXPECT_TRUE(machine->shell()->is_user_an_admin());
    machine->set_admin(false);
    EXPECT_FALSE(machine->shell()->is_user_an_admin());
    EXPECT_EQ(machine->shell()->shell_execute("runas", "C:\\app.exe", "a b", 1), 0);
    const auto executed = machine->load_state("shell.json")["executed"];
    ASSERT_EQ(executed.size(), 1u);
    EXPECT_EQ(executed[0]["verb"], "runas");
    EXPECT_EQ(executed[0]["file"], "C:\\app.exe");
    EXPECT_EQ(executed[0]["parameters"], "a b");
    EXPECT_EQ(executed[0]["show"], 1);
}

}  // namespace
