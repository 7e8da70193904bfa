/*
 * Drives the sandbox machine's COM side through three areas: update sessions with their searcher,
 * downloader and installer, COM initialisation, and the shell's recycle bin folder. Every test
 * starts from a new machine in a scoped home, seeded with the same five updates, and calls the
 * interfaces reached through com(). Results are checked on the returned objects and, for updates,
 * in the saved JSON state as well. Named faults make chosen calls fail, and a fault stays set on
 * the machine for the rest of the test, so steps that must succeed come before it.
 */
#include <gtest/gtest.h>

#include "platform/sandbox/facilities.h"
#include "platform/sandbox/state_util.h"
#include "support/test_env.h"

using namespace quorlin::platform;
using namespace quorlin::platform::sandbox;

namespace {

// Default criterion of search(). Of the five seeded updates it matches id-1, id-2 and id-3; id-4
// drops out as installed and id-5 by its type.
const std::string kDrivers = "IsInstalled=0 and Type='Driver'";

// GoogleTest builds a new fixture object for each test, so installs, deletions and faults in one
// test don't reach the next.
class SandboxComTest : public ::testing::Test {
protected:
    void SetUp() override {
        machine = SandboxMachine::create(home.path() / "machine");
        // Names its type outright, while id-2 to id-4 leave it out and are still found by
        // Type='Driver'. It sets no planned results either, so it shows what download and install
        // answer by default.
        add_windows_update(*machine, {{"title", "Display driver"}, {"max_download_size", 1048576}, {"update_id", "id-1"},
                                      {"revision", 1}, {"type", "Driver"}});
        // The criterion says nothing about hidden updates, so this one is still returned, flagged
        // by is_hidden().
        add_windows_update(*machine, {{"title", "Hidden driver"}, {"hidden", true}, {"max_download_size", 10},
                                      {"update_id", "id-2"}, {"revision", 3}});
        // Collects the awkward cases: no title reads back as nullopt, a null size makes
        // max_download_size() throw, and the two result objects plan what download() and install()
        // will answer, here 3 and 4 with a reboot.
        add_windows_update(*machine, {{"max_download_size", nullptr}, {"update_id", "id-3"}, {"revision", 2},
                                      {"eula_accepted", false},
                                      {"download_result", {{"result_code", 3}}},
                                      {"install_result", {{"result_code", 4}, {"reboot_required", true}}}});
        add_windows_update(*machine, {{"title", "Installed driver"}, {"installed", true}, {"update_id", "id-4"},
                                      {"revision", 1}});
        add_windows_update(*machine, {{"title", "Office update"}, {"type", "Software"}, {"update_id", "id-5"},
                                      {"revision", 1}});
    }

    // Opens a session of its own on each call, which adds to the sessions_created count checked
    // below. The entries are shared pointers and are used after the session and searcher made here
    // are gone. A ComError from the search passes through to the caller.
    std::vector<std::shared_ptr<UpdateEntry>> search(const std::string& criterion = kDrivers) {
        auto session = machine->com()->create_update_session();
        auto searcher = session->create_update_searcher();
        searcher->set_online(true);
        return searcher->search(criterion);
    }

    // Keeps the search order, so comparing with a list checks the order as well as the members.
    std::vector<std::string> ids(const std::vector<std::shared_ptr<UpdateEntry>>& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e->update_id());
        return out;
    }

    std::shared_ptr<UpdateCollection> collection_of(const std::shared_ptr<UpdateEntry>& entry) {
        auto c = machine->com()->create_update_collection();
        c->add(entry);
        return c;
    }

    // Reads the saved state afresh instead of asking an entry, which shows that a change reached
    // the machine itself. An unknown id gives an empty object, so value("installed", false) then
    // yields false; ids must be spelt as they were seeded.
    Json update_state(const std::string& id) {
        const auto state = machine->load_state("windows_update.json");
        for (const auto& u : state.value("updates", Json::array()))
            if (u.value("update_id", std::string()) == id) return u;
        return Json::object();
    }

    // Declared before machine because members are destroyed in reverse order: the machine goes
    // first, and the home that holds its folder after it.
    quorlin::test::ScopedHome home;
    std::unique_ptr<SandboxMachine> machine;
};

TEST_F(SandboxComTest, SearchFindsUninstalledDriversWithTheirProperties) {
    const auto entries = search();
    // Fatal on mismatch, since the lines below index entries 0 to 2.
    ASSERT_EQ(ids(entries), (std::vector<std::string>{"id-1", "id-2", "id-3"}));
    EXPECT_EQ(entries[0]->title(), "Display driver");
    EXPECT_FALSE(entries[0]->is_hidden());
    EXPECT_DOUBLE_EQ(entries[0]->max_download_size(), 1048576.0);
    EXPECT_EQ(entries[0]->revision_number(), 1);
    EXPECT_FALSE(entries[0]->is_downloaded());
    EXPECT_TRUE(entries[1]->is_hidden());
    EXPECT_EQ(entries[2]->title(), std::nullopt);
    EXPECT_THROW(entries[2]->max_download_size(), ComError);
    EXPECT_EQ(ids(search("IsInstalled=1 and Type='Driver'")), (std::vector<std::string>{"id-4"}));
    EXPECT_EQ(ids(search("IsInstalled=0 and Type='Software'")), (std::vector<std::string>{"id-5"}));
    EXPECT_THROW(search("Title LIKE 'x'"), ComError);
}

TEST_F(SandboxComTest, SearchFailsWhenTheFaultIsSet) {
    machine->set_fault("search_fails", true);
    // Caught by hand instead of with EXPECT_THROW because the code and text of the error are
    // checked too.
    try {
        search();
        FAIL() << "search should throw";
    } catch (const ComError& e) {
        // Where unsigned long has 64 bits, a negative 32-bit code widens to 0xFFFFFFFF8024402C;
        // the mask brings it back to 0x8024402C, so the comparison holds at either width.
        EXPECT_EQ(static_cast<unsigned long>(e.hresult()) & 0xFFFFFFFFUL, 0x8024402CUL);
        EXPECT_NE(std::string(e.what()), "");
    }
}

TEST_F(SandboxComTest, DownloadAndInstallFollowThePlanAndChangeTheCatalogue) {
    // These entries are kept for the whole test and handed to the downloader and installer even
    // after the catalogue has changed.
    auto entries = search();
    auto session = machine->com()->create_update_session();
    session->set_client_application_id("Tester");

    // Default plan: both succeed; the installed driver is no longer found.
    auto downloader = session->create_update_downloader();
    downloader->set_updates(collection_of(entries[0]));
    downloader->set_is_forced(true);
    EXPECT_EQ(downloader->download().result_code, 2);
    EXPECT_TRUE(update_state("id-1").value("downloaded", false));
    auto installer = session->create_update_installer();
    installer->set_updates(collection_of(entries[0]));
    const auto installed = installer->install();
    EXPECT_EQ(installed.result_code, 2);
    EXPECT_FALSE(installed.reboot_required);
    EXPECT_EQ(ids(search()), (std::vector<std::string>{"id-2", "id-3"}));

    // Planned codes: download 3 still marks it downloaded; install 4 with reboot leaves it offered.
    EXPECT_FALSE(entries[2]->eula_accepted());
    entries[2]->accept_eula();
    EXPECT_TRUE(update_state("id-3").value("eula_accepted", false));
    // The same downloader serves again: setting a new collection replaces the one holding id-1.
    downloader->set_updates(collection_of(entries[2]));
    EXPECT_EQ(downloader->download().result_code, 3);
    EXPECT_TRUE(update_state("id-3").value("downloaded", false));
    installer->set_updates(collection_of(entries[2]));
    const auto failed = installer->install();
    EXPECT_EQ(failed.result_code, 4);
    EXPECT_TRUE(failed.reboot_required);
    EXPECT_FALSE(update_state("id-3").value("installed", false));
    EXPECT_EQ(ids(search()), (std::vector<std::string>{"id-2", "id-3"}));

    const auto state = machine->load_state("windows_update.json");
    EXPECT_EQ(state["client_application_id"], "Tester");
    // Three search() calls open one session each and the test opens one itself, which makes 4.
    EXPECT_GE(state["sessions_created"].get<int>(), 4);
}

TEST_F(SandboxComTest, EmptyOrMissingCollectionsAndFaultsThrow) {
    auto session = machine->com()->create_update_session();
    auto downloader = session->create_update_downloader();
    EXPECT_THROW(downloader->download(), ComError);  // no collection set
    downloader->set_updates(machine->com()->create_update_collection());
    EXPECT_THROW(downloader->download(), ComError);  // empty collection
    // Searched before any fault is set, so the collection is valid and the throws below come from
    // the faults, not from a missing or empty collection.
    auto entries = search();
    downloader->set_updates(collection_of(entries[0]));
    machine->set_fault("download_fails", true);
    EXPECT_THROW(downloader->download(), ComError);
    auto installer = session->create_update_installer();
    installer->set_updates(collection_of(entries[0]));
    machine->set_fault("install_fails", true);
    EXPECT_THROW(installer->install(), ComError);
    // A failed install must leave the saved entry as it was.
    EXPECT_FALSE(update_state("id-1").value("installed", false));
}

TEST_F(SandboxComTest, ComInitialisationAnswersLikeWindows) {
    Com& com = *machine->com();
    EXPECT_EQ(com.initialize(), 0);  // S_OK
    EXPECT_EQ(com.initialize(), 1);  // S_FALSE: already initialised on this thread
    // Two calls balance the two initialize() calls above; the one that answered 1 counts as well.
    com.uninitialize();
    com.uninitialize();
    machine->set_fault("com_init_fails", true);
    // Failure codes are negative, so the sign alone is tested and not a particular code.
    EXPECT_LT(com.initialize(), 0);
    machine->set_fault("com_missing", true);
    // A machine without COM answers with a null pointer instead of throwing, so callers have to
    // test com() before using it.
    EXPECT_EQ(machine->com(), nullptr);
}

// Columns as Windows has them: 0 name, 1 original location, 2 date deleted, 3 size.
TEST_F(SandboxComTest, RecycleBinItemsShowTheirDetailsAndCanBeDeletedOneByOne) {
    add_recycle_bin_item(*machine, "a.txt", 1263616);
    add_recycle_bin_item(*machine, "b.iso", 2147483648);
    add_recycle_bin_item(*machine, "c.zip", 1572864, "C:\\Users\\User\\Downloads");
    auto shell = machine->com()->create_shell_application();
    EXPECT_THROW(shell->name_space(17), ComError);
    auto folder = shell->name_space(kRecycleBinFolder);
    auto items = folder->items();
    ASSERT_EQ(items->count(), 3);
    auto first = items->item(0);
    EXPECT_EQ(folder->details_of(*first, 0), "a.txt");
    EXPECT_EQ(folder->details_of(*first, 2), "12/15/2026 9:30 AM");
    // 1263616 / 1048576 is about 1.205, shown as 1.20 because the decimals are cut, not rounded.
    // The other two sizes come out even: 2147483648 is exactly 2 GB and 1572864 exactly 1.5 MB.
    EXPECT_EQ(folder->details_of(*first, 3), "1.20 MB");
    EXPECT_EQ(folder->details_of(*items->item(1), 3), "2.00 GB");
    EXPECT_EQ(folder->details_of(*items->item(2), 1), "C:\\Users\\User\\Downloads");
    EXPECT_EQ(folder->details_of(*items->item(2), 3), "1.50 MB");
    EXPECT_THROW(items->item(3), ComError);

    items->item(1)->invoke_verb("delete");
    first->invoke_verb("open");  // unknown verbs change nothing
    // Fetched anew after the deletion: b.iso is gone and c.zip has moved up from index 2 to 1.
    const auto after = folder->items();
    ASSERT_EQ(after->count(), 2);
    EXPECT_EQ(folder->details_of(*after->item(0), 0), "a.txt");
    EXPECT_EQ(folder->details_of(*after->item(1), 0), "c.zip");
}

TEST_F(SandboxComTest, RecycleBinFaults) {
    add_recycle_bin_item(*machine, "ok.txt", 13107200);
    // The faulty item is written straight into the saved state, appended after ok.txt and
    // therefore at index 1. The state must be saved before items() is called below.
    auto state = machine->load_state("recycle_bin.json");
    state["items"].push_back({{"name", "bad"}, {"size", "1 KB"}, {"unreadable", true}, {"undeletable", true}});
    machine->save_state("recycle_bin.json", state);
    auto folder = machine->com()->create_shell_application()->name_space(kRecycleBinFolder);
    auto items = folder->items();
    ASSERT_EQ(items->count(), 2);
    auto bad = items->item(1);
    // Getting the item works; the failure comes when its details are read.
    EXPECT_THROW(folder->details_of(*bad, 2), ComError);
    EXPECT_THROW(bad->invoke_verb("delete"), ComError);
    // The refused deletion must not remove the item, so both are still counted.
    EXPECT_EQ(folder->items()->count(), 2);
    machine->set_fault("recycle_bin_unreadable", true);
    // With this fault the folder cannot be opened at all, so the throw comes from name_space(),
    // before any item is reached.
    EXPECT_THROW(machine->com()->create_shell_application()->name_space(kRecycleBinFolder), ComError);
}

}  // namespace
