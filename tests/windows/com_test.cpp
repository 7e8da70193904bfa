// COM through the seam: per-call apartment set-up, and the Windows Update
// Agent and Shell objects as far as the system implements them. Wine's
// update agent creates its session, searcher, downloader and installer but
// implements none of the work, which is exactly the failure path callers
// must survive: every such call has to reach them as a ComError.
#include "support.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace quorlin::platform;
using quorlin::wintest::hex;

namespace {

// The apartment the calling thread has entered itself: "none", "STA" or "MTA".
// A thread that entered none may still report the process's implicit
// multithreaded apartment while other threads keep one alive.
std::string own_apartment() {
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    const HRESULT hr = CoGetApartmentType(&type, &qualifier);
    if (FAILED(hr) || qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA) return "none";
    if (type == APTTYPE_STA || type == APTTYPE_MAINSTA) return "STA";
    if (type == APTTYPE_MTA) return "MTA";
    return "other " + std::to_string(static_cast<int>(type));
}

template <class F>
void on_fresh_thread(F body) {
    std::thread worker(body);
    worker.join();
}

// Runs `call`, expecting a ComError with `hresult`; answers what it carried.
void expect_com_error(const std::function<void()>& call, HRESULT hresult, const std::string& what) {
    try {
        call();
        ADD_FAILURE() << what << ": no ComError";
    } catch (const ComError& e) {
        EXPECT_EQ(hex(e.hresult()), hex(hresult)) << what << ": " << e.what();
        EXPECT_NE(std::string(e.what()).find(hex(hresult)), std::string::npos) << e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << what << ": other exception " << e.what();
    }
}

TEST(ComApartment, ScopeInitialisesAndReleasesTheCallingThread) {
    auto machine = quorlin::wintest::make_machine();
    Com& com = *machine->com();
    std::string before, inside, after, after_nested;
    HRESULT first = E_FAIL, second = E_FAIL;
    on_fresh_thread([&] {
        before = own_apartment();
        {
            ComScope scope(com);
            inside = own_apartment();
        }
        after = own_apartment();
        first = com.initialize();
        second = com.initialize();
        com.uninitialize();
        com.uninitialize();
        after_nested = own_apartment();
    });
    EXPECT_EQ(before, "none");
    EXPECT_EQ(inside, "STA");
    EXPECT_EQ(after, "none");
    EXPECT_EQ(hex(first), hex(S_OK));
    EXPECT_EQ(hex(second), hex(S_FALSE));
    EXPECT_EQ(after_nested, "none");
}

TEST(ComApartment, AFailedInitialiseIsNotReleasedUnderTheThreadsOwner) {
    auto machine = quorlin::wintest::make_machine();
    Com& com = *machine->com();
    HRESULT own = E_FAIL, ours = S_OK, afterwards = E_FAIL;
    on_fresh_thread([&] {
        own = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        {
            ComScope scope(com);
            ours = com.initialize();
            com.uninitialize();
        }
        // S_FALSE: the thread is still in the apartment it entered itself. (The
        // apartment type alone cannot tell: other threads may keep the process's
        // multithreaded apartment alive.)
        afterwards = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (SUCCEEDED(afterwards)) CoUninitialize();
        if (SUCCEEDED(own)) CoUninitialize();
    });
    ASSERT_EQ(hex(own), hex(S_OK));
    EXPECT_EQ(hex(ours), hex(RPC_E_CHANGED_MODE));
    EXPECT_EQ(hex(afterwards), hex(S_FALSE));
}

TEST(UpdateAgent, CreatingObjectsWithoutComOnTheThreadFails) {
    auto machine = quorlin::wintest::make_machine();
    Com& com = *machine->com();
    on_fresh_thread([&] {
        expect_com_error([&] { com.create_update_session(); }, CO_E_NOTINITIALIZED, "update session");
        expect_com_error([&] { com.create_shell_application(); }, CO_E_NOTINITIALIZED, "shell application");
    });
}

TEST(UpdateAgent, WorkTheAgentDoesNotDoReachesTheCallerAsComError) {
    // On Windows these calls would really search, download and install.
    if (!quorlin::wintest::running_on_wine()) GTEST_SKIP() << "pins Wine's update agent, which does none of the work";
    auto machine = quorlin::wintest::make_machine();
    Com& com = *machine->com();
    ComScope scope(com);
    std::unique_ptr<UpdateSession> session;
    ASSERT_NO_THROW(session = com.create_update_session());
    EXPECT_NO_THROW(session->set_client_application_id("Quorlin Optimizer"));
    std::unique_ptr<UpdateSearcher> searcher;
    std::unique_ptr<UpdateDownloader> downloader;
    std::unique_ptr<UpdateInstaller> installer;
    ASSERT_NO_THROW(searcher = session->create_update_searcher());
    ASSERT_NO_THROW(downloader = session->create_update_downloader());
    ASSERT_NO_THROW(installer = session->create_update_installer());
    EXPECT_NO_THROW(downloader->set_is_forced(true));

    struct Case {
        const char* what;
        std::function<void()> call;
        HRESULT hresult;
    };
    const std::vector<Case> cases = {
        {"searcher Online", [&] { searcher->set_online(true); }, E_NOTIMPL},
        {"driver search", [&] { searcher->search("IsInstalled=0 and Type='Driver'"); }, E_NOTIMPL},
        {"download", [&] { downloader->download(); }, E_NOTIMPL},
        {"installer IsForced", [&] { installer->set_is_forced(true); }, E_NOTIMPL},
        {"installer AllowSourcePrompts", [&] { installer->set_allow_source_prompts(false); }, E_NOTIMPL},
        {"install", [&] { installer->install(); }, E_NOTIMPL},
        {"update collection", [&] { com.create_update_collection(); }, REGDB_E_CLASSNOTREG},
        {"criterion with a NUL", [&] { searcher->search(std::string("IsInstalled=0\0x", 15)); }, E_INVALIDARG},
    };
    for (const auto& c : cases) expect_com_error(c.call, c.hresult, c.what);
}

// What a caller hands a downloader or installer must be a collection made here.
TEST(UpdateAgent, CollectionsFromElsewhereAreRefused) {
    class OtherCollection : public UpdateCollection {
    public:
        void add(const std::shared_ptr<UpdateEntry>&) override {}
        long count() override { return 1; }
    };
    auto machine = quorlin::wintest::make_machine();
    Com& com = *machine->com();
    ComScope scope(com);
    auto session = com.create_update_session();
    auto downloader = session->create_update_downloader();
    auto installer = session->create_update_installer();
    const auto other = std::make_shared<OtherCollection>();
    expect_com_error([&] { downloader->set_updates(nullptr); }, E_POINTER, "downloader, no collection");
    expect_com_error([&] { downloader->set_updates(other); }, E_INVALIDARG, "downloader, other collection");
    expect_com_error([&] { installer->set_updates(nullptr); }, E_POINTER, "installer, no collection");
    expect_com_error([&] { installer->set_updates(other); }, E_INVALIDARG, "installer, other collection");
}

TEST(ShellFolders, UnknownFoldersAndForeignItemsAreFailures) {
    class OtherItem : public ShellItem {
    public:
        void invoke_verb(const std::string&) override {}
    };
    auto machine = quorlin::wintest::make_machine();
    Com& com = *machine->com();
    ComScope scope(com);
    auto shell = com.create_shell_application();
    expect_com_error([&] { shell->name_space(9999); }, E_POINTER, "unknown special folder");
    auto bin = shell->name_space(kRecycleBinFolder);
    ASSERT_NE(bin, nullptr);
    OtherItem other;
    expect_com_error([&] { bin->details_of(other, 2); }, E_INVALIDARG, "item from elsewhere");
}

}  // namespace
