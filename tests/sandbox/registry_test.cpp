/*
 * Tests the sandbox registry through the interface that callers use: open a key in a hive, then
 * enumerate, query, set or delete its values, with Win32 codes as answers instead of exceptions.
 * Helpers seed keys and values directly on the machine, and the tests read them back through
 * registry(). Access is decided at two points: when the key is opened, by hive and administrator
 * state, and again on each operation, by the mode the key was opened with.
 */
#include <gtest/gtest.h>

#include "platform/sandbox/facilities.h"
#include "platform/sandbox/state_util.h"
#include "support/test_env.h"

using namespace quorlin::platform;
using namespace quorlin::platform::sandbox;

namespace {

const std::string kRun = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

class SandboxRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { machine = SandboxMachine::create(home.path() / "machine"); }

    // Checks the returned code and that a key is handed out exactly when success is expected.
    // Callers that test only the code drop the result, which destroys the key at once. The checks
    // are EXPECT because GoogleTest's fatal assertions need a function returning void.
    std::unique_ptr<RegistryKey> open(Hive hive, const std::string& subkey, KeyAccess access, long expected = 0) {
        std::unique_ptr<RegistryKey> key;
        EXPECT_EQ(machine->registry()->open_key(hive, subkey, access, key), expected) << subkey;
        EXPECT_EQ(key != nullptr, expected == 0);
        return key;
    }

    // Asks for index 0, 1, 2 and so on until a call doesn't succeed. The loop ends on any error,
    // so the check after it makes sure that the end of the list was the reason and not a failure
    // halfway.
    std::vector<RegistryValue> enumerate(RegistryKey& key) {
        std::vector<RegistryValue> out;
        RegistryValue v;
        long rc = 0;
        for (std::uint32_t i = 0; (rc = key.enum_value(i, v)) == kErrorSuccess; ++i) out.push_back(v);
        EXPECT_EQ(rc, kErrorNoMoreItems);
        return out;
    }

    quorlin::test::ScopedHome home;
    std::unique_ptr<SandboxMachine> machine;
};

TEST_F(SandboxRegistryTest, TypedValuesComeBackInOrderWithTheirData) {
    RegistryValue binary;
    binary.name = "Blob";
    binary.type = reg_type::Binary;
    binary.bytes = {0x01, 0xab, 0xff};
    RegistryValue multi;
    multi.name = "List";
    multi.type = reg_type::MultiSz;
    multi.strings = {"one", "two"};
    RegistryValue qword;
    qword.name = "Big";
    qword.type = reg_type::Qword;
    // Needs 33 bits: cut to 32 it would come back as 1.
    qword.number = 0x1'0000'0001ULL;
    put_registry_value(*machine, Hive::CurrentUser, kRun, RegistryValue::string_value("App", "C:\\App\\app.exe"));
    put_registry_value(*machine, Hive::CurrentUser, kRun,
                       RegistryValue::string_value("Path", "%ProgramFiles%\\x.exe", reg_type::ExpandSz));
    put_registry_value(*machine, Hive::CurrentUser, kRun, RegistryValue::dword_value("Count", 7));
    put_registry_value(*machine, Hive::CurrentUser, kRun, qword);
    put_registry_value(*machine, Hive::CurrentUser, kRun, binary);
    put_registry_value(*machine, Hive::CurrentUser, kRun, multi);
    // The empty name stands for the key's default value, which is listed like the others, here
    // last because it was added last.
    put_registry_value(*machine, Hive::CurrentUser, kRun, RegistryValue::string_value("", "default"));

    auto key = open(Hive::CurrentUser, kRun, KeyAccess::Read);
    const auto values = enumerate(*key);
    // Seven values were put in above; the count is fatal on mismatch because each index up to 6 is
    // read below.
    ASSERT_EQ(values.size(), 7u);
    EXPECT_EQ(values[0].name, "App");
    EXPECT_EQ(values[0].type, reg_type::Sz);
    EXPECT_EQ(values[0].text, "C:\\App\\app.exe");
    EXPECT_EQ(values[1].type, reg_type::ExpandSz);
    EXPECT_EQ(values[1].text, "%ProgramFiles%\\x.exe");  // never expanded
    EXPECT_EQ(values[2].type, reg_type::Dword);
    EXPECT_EQ(values[2].number, 7u);
    EXPECT_EQ(values[3].number, 0x1'0000'0001ULL);
    EXPECT_EQ(values[4].bytes, (std::vector<std::uint8_t>{0x01, 0xab, 0xff}));
    EXPECT_EQ(values[5].strings, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(values[6].name, "");
    EXPECT_EQ(values[6].text, "default");
}

TEST_F(SandboxRegistryTest, OpeningAnswersWin32Codes) {
    create_registry_key(*machine, Hive::LocalMachine, kRun);
    // Plans the answer for this one key, so that a refusal can be told apart from a key that
    // doesn't exist.
    set_registry_key_open_error(*machine, Hive::CurrentUser, "SOFTWARE\\Locked", kErrorAccessDenied);
    open(Hive::CurrentUser, "SOFTWARE\\Missing", KeyAccess::Read, kErrorFileNotFound);
    open(Hive::CurrentUser, "SOFTWARE\\Missing", KeyAccess::Write, kErrorFileNotFound);  // never created
    open(Hive::CurrentUser, "SOFTWARE\\Locked", KeyAccess::Read, kErrorAccessDenied);
    open(Hive::LocalMachine, "software\\microsoft\\windows\\currentversion\\run", KeyAccess::Read);  // any case
    open(Hive::LocalMachine, "SOFTWARE\\Microsoft", KeyAccess::Read);  // a parent of a listed key exists
    open(Hive::LocalMachine, kRun, KeyAccess::Write);                   // administrator by default
    // Affects the opens that follow: writing under LocalMachine is now refused, while reading the
    // same key still works.
    machine->set_admin(false);
    open(Hive::LocalMachine, kRun, KeyAccess::Write, kErrorAccessDenied);
    open(Hive::LocalMachine, kRun, KeyAccess::Read);
    // Has to be created first, since the key made above belongs to LocalMachine and opening for
    // writing doesn't create one.
    create_registry_key(*machine, Hive::CurrentUser, kRun);
    open(Hive::CurrentUser, kRun, KeyAccess::Write);  // the user's own hive stays writable
}

TEST_F(SandboxRegistryTest, WritesAndDeletesChangeTheMachine) {
    put_registry_value(*machine, Hive::CurrentUser, kRun, RegistryValue::string_value("First", "a"));
    put_registry_value(*machine, Hive::CurrentUser, kRun, RegistryValue::string_value("Second", "b"));
    {
        // Held in a block of its own, so the writing key is destroyed before the second machine
        // object reads the folder.
        auto key = open(Hive::CurrentUser, kRun, KeyAccess::Write);
        EXPECT_EQ(key->set_value(RegistryValue::string_value("first", "replaced")), kErrorSuccess);
        EXPECT_EQ(key->set_value(RegistryValue::dword_value("Third", 3)), kErrorSuccess);
        // Names match in any case, so this removes "Second"; the next call, with the original
        // spelling, finds nothing left.
        EXPECT_EQ(key->delete_value("SECOND"), kErrorSuccess);
        EXPECT_EQ(key->delete_value("Second"), kErrorFileNotFound);
        RegistryValue v;
        // The value exists, having just been set, so the answer comes from the access mode and not
        // from a missing name.
        EXPECT_EQ(key->query_value("first", v), kErrorAccessDenied);  // opened for writing only
    }
    // A second machine object over the same folder sees the change.
    SandboxMachine again(machine->root());
    std::unique_ptr<RegistryKey> key;
    ASSERT_EQ(again.registry()->open_key(Hive::CurrentUser, kRun, KeyAccess::Read, key), kErrorSuccess);
    const auto values = enumerate(*key);
    // First and Second were seeded, Third was added and Second deleted, which leaves two.
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].name, "first");  // replaced in place, under its new spelling
    EXPECT_EQ(values[0].text, "replaced");
    EXPECT_EQ(values[1].name, "Third");
    RegistryValue v;
    EXPECT_EQ(key->query_value("FIRST", v), kErrorSuccess);
    EXPECT_EQ(v.text, "replaced");
    EXPECT_EQ(key->query_value("Second", v), kErrorFileNotFound);
    EXPECT_EQ(key->set_value(RegistryValue::string_value("x", "y")), kErrorAccessDenied);  // opened for reading
    // "first" is still there, so the refusal again comes from the mode of the key.
    EXPECT_EQ(key->delete_value("first"), kErrorAccessDenied);
}

TEST_F(SandboxRegistryTest, RegistryCanBeMissingAltogether) {
    machine->set_fault("registry_missing", true);
    // Missing altogether means a null pointer, not an error code, so callers must test registry()
    // before opening a key.
    EXPECT_EQ(machine->registry(), nullptr);
}

}  // namespace
