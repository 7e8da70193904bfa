// The self-update checker against a real HTTP server on the loopback interface.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QThread>
#include <chrono>
#include <random>

#include "toolkit/self_update.h"
#include "platform/host/host_machine.h"
#include "platform/sandbox/sandbox_machine.h"
#include "selfupdate/http_server.h"
#include "support/qt_app.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using quorlin::LogLevel;
using quorlin::Updater;
using quorlin::UpdateNetworkLimits;
using namespace quorlin::test;
using Response = LoopbackHttpServer::Response;

namespace {

std::string sha256_hex(const std::string& data) {
    // toHex writes lower-case digits, which is why the upper-case digest test has to convert them.
    return QCryptographicHash::hash(QByteArray::fromStdString(data), QCryptographicHash::Sha256).toHex().toStdString();
}

std::string upper(std::string s) {
    // toupper is undefined for negative values other than EOF, so a char is made unsigned first.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

Response json_response(const std::string& body) { return Response{200, "OK", body, "application/json", std::nullopt}; }

// Members are destroyed in reverse order, so the home folder and the log capture outlive the
// server and its thread. Each test builds its own Updater, because the manifest address, the
// machine and the time limits are constructor arguments.
class SelfUpdateTest : public ::testing::Test {
public:
    ScopedHome home;
    LogCapture log;
    LoopbackHttpServer server;
    quorlin::platform::HostMachine host;
};

// ---------------------------------------------------------------------------
// Checking

enum class Outcome { NoUpdateSilently, Update, FailureLine };

struct CheckCase {
    // Also becomes the generated test's name, so it must be unique and made of letters and digits.
    const char* label;
    std::string body;
    int status;
    const char* current;
    Outcome outcome;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// CheckCase. Failures then show the label instead of raw bytes.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.label; }

// Adds the parameter through WithParamInterface because TestWithParam derives from ::testing::Test
// itself, which would give the class that base twice.
class CheckTest : public SelfUpdateTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckTest, ReadsTheManifest) {
    const auto& c = GetParam();
    server.route("/manifest.json", Response{c.status, c.status == 200 ? "OK" : "Not Found", c.body, "application/json", {}});
    Updater updater(server.url("/manifest.json"), host);

    const auto result = updater.check_for_updates(c.current);

    // Exactly one request is expected whatever the outcome, so a failed check must not be retried.
    EXPECT_EQ(server.paths(), (std::vector<std::string>{"/manifest.json"}));
    switch (c.outcome) {
        case Outcome::NoUpdateSilently:
            EXPECT_EQ(result, std::nullopt);
            // Having nothing to offer must leave no trace at any log level, unlike a failed check.
            EXPECT_TRUE(log.records().empty());
            break;
        case Outcome::Update: {
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(*result, ordered_json::parse(c.body));  // the whole object, other keys included
            // The version is logged with its blanks intact: " 2.0 " is trimmed for the comparison
            // at most, not for the message or the returned object.
            EXPECT_EQ(log.all_messages(), (std::vector<std::string>{"Update available: " + (*result)["version"].get<std::string>()}));
            break;
        }
        case Outcome::FailureLine:
            EXPECT_EQ(result, std::nullopt);
            ASSERT_EQ(log.records().size(), 1u);
            // A failed check is logged at Debug, whereas the failed downloads and launches further
            // down are expected at Error.
            EXPECT_EQ(log.records()[0].level, LogLevel::Debug);
            EXPECT_TRUE(log.records()[0].message.starts_with("Update check failed: ")) << log.records()[0].message;
            break;
    }
}

// The rows pin the rule as "differs after trimming", not "is higher": 1.1.0 counts as an update to
// 1.2.0, while "1.2.0 " does not. A missing, null or empty version is silent, but a number is a
// failure. The 500 row carries a usable manifest, so the status alone has to reject it.
INSTANTIATE_TEST_SUITE_P(
    Manifests, CheckTest,
    ::testing::Values(
        CheckCase{"NewerVersion", R"({"version": "1.3.0", "url": "https://x/setup.exe", "sha256": "ab", "notes": "new"})", 200, "1.2.0", Outcome::Update},
        CheckCase{"SameVersionWithATrailingBlank", R"({"version": "1.2.0 ", "url": "x"})", 200, "1.2.0", Outcome::NoUpdateSilently},
        CheckCase{"SameVersionOursPadded", R"({"version": "1.2.0"})", 200, " 1.2.0\n", Outcome::NoUpdateSilently},
        CheckCase{"LowerVersionCountsToo", R"({"version": "1.1.0"})", 200, "1.2.0", Outcome::Update},
        CheckCase{"PublishedWithBlanksIsLoggedAsReceived", R"({"version": " 2.0 "})", 200, "1.0", Outcome::Update},
        CheckCase{"MissingVersion", R"({"url": "x"})", 200, "1.2.0", Outcome::NoUpdateSilently},
        CheckCase{"NullVersion", R"({"version": null})", 200, "1.2.0", Outcome::NoUpdateSilently},
        CheckCase{"EmptyVersion", R"({"version": ""})", 200, "1.2.0", Outcome::NoUpdateSilently},
        CheckCase{"NotFound", "no such page", 404, "1.2.0", Outcome::FailureLine},
        CheckCase{"ServerError", R"({"version": "9.9"})", 500, "1.2.0", Outcome::FailureLine},
        CheckCase{"AJsonList", R"([{"version": "1.3.0"}])", 200, "1.2.0", Outcome::FailureLine},
        CheckCase{"NotJson", "<html>maintenance</html>", 200, "1.2.0", Outcome::FailureLine},
        CheckCase{"VersionNotText", R"({"version": 2})", 200, "1.2.0", Outcome::FailureLine}),
    [](const auto& test) { return std::string(test.param.label); });

TEST_F(SelfUpdateTest, CheckWithNoServerListeningFails) {
    int port = 0;
    {
        LoopbackHttpServer gone;  // a port that was just free
        port = std::stoi(gone.url("").substr(std::string("http://127.0.0.1:").size()));
    }
    Updater updater("http://127.0.0.1:" + std::to_string(port) + "/manifest.json", host);
    EXPECT_EQ(updater.check_for_updates("1.0"), std::nullopt);
    ASSERT_EQ(log.messages(LogLevel::Debug).size(), 1u);
    EXPECT_TRUE(log.messages(LogLevel::Debug)[0].starts_with("Update check failed: "));
}

TEST_F(SelfUpdateTest, OnlyWebAddressesAreFetched) {
    quorlin::test::write_file(home.path() / "manifest.json", R"({"version": "9.0"})");
    for (const std::string& address : {"file://" + (home.path() / "manifest.json").string(), std::string("not an address"), std::string()}) {
        // Without this, the failure line from an earlier address would satisfy the substring check
        // for the next one.
        log.clear();
        Updater updater(address, host);
        EXPECT_EQ(updater.check_for_updates("1.0"), std::nullopt) << address;
        EXPECT_TRUE(log.contains_substring("Update check failed: ")) << address;
    }
}

// ---------------------------------------------------------------------------
// Downloading

TEST_F(SelfUpdateTest, DownloadsAndAcceptsADigestInUpperCase) {
    std::string body(300 * 1024 + 17, '\0');  // several chunks, and a ragged end
    // The fixed seed gives the same bytes on every run. Random bytes include zeros and line ends,
    // so any handling of the body as text would alter the file and its digest.
    std::mt19937 random(7);
    for (auto& c : body) c = static_cast<char>(random());
    server.route("/setup.exe", Response{200, "OK", body, "application/octet-stream", {}});
    const fs::path dest = home.path() / "downloads" / "new" / "deeper" / "setup.exe";
    // Makes sure the test starts with no parent folder, so success shows that the download created
    // all the missing levels.
    ASSERT_FALSE(fs::exists(home.path() / "downloads"));

    // The first argument is the manifest address, which downloading does not need: download_update
    // is given its own address.
    Updater updater("unused", host);
    const auto result = updater.download_update(server.url("/setup.exe"), dest, upper(sha256_hex(body)));

    ASSERT_EQ(result, dest);
    EXPECT_EQ(read_file(dest), body);
    EXPECT_TRUE(log.contains(LogLevel::Info, "Downloaded update to " + dest.string()));
}

TEST_F(SelfUpdateTest, ReplacesAFileAlreadyThere) {
    server.route("/setup.exe", Response{200, "OK", "new installer", "application/octet-stream", {}});
    const fs::path dest = home.path() / "setup.exe";
    // The old content is longer than the new one on purpose: writing over it without truncating
    // would leave a tail that the comparison below catches.
    write_file(dest, "an old and much longer installer file");
    Updater updater("unused", host);
    EXPECT_EQ(updater.download_update(server.url("/setup.exe"), dest, sha256_hex("new installer")), dest);
    EXPECT_EQ(read_file(dest), "new installer");
}

TEST_F(SelfUpdateTest, ADifferentDigestLeavesTheFileButReturnsNothing) {
    server.route("/setup.exe", Response{200, "OK", "tampered installer", "application/octet-stream", {}});
    const fs::path dest = home.path() / "setup.exe";
    Updater updater("unused", host);

    // The served bytes hash to something other than the digest passed in. The file stays at dest,
    // so the empty result is what tells a caller not to run it.
    EXPECT_EQ(updater.download_update(server.url("/setup.exe"), dest, sha256_hex("genuine installer")), std::nullopt);
    EXPECT_EQ(read_file(dest), "tampered installer");
    EXPECT_EQ(log.messages(LogLevel::Error), (std::vector<std::string>{"Downloaded file checksum mismatch"}));
}

TEST_F(SelfUpdateTest, WithoutADigestNothingIsRequested) {
    server.route("/setup.exe", Response{200, "OK", "installer", "application/octet-stream", {}});
    const fs::path dest = home.path() / "new" / "setup.exe";
    Updater updater("unused", host);

    // Covers a digest that is absent and one that is present but empty; both must be turned down
    // before any network or disk work.
    for (const std::optional<std::string>& digest : {std::optional<std::string>(), std::optional<std::string>("")}) {
        log.clear();
        EXPECT_EQ(updater.download_update(server.url("/setup.exe"), dest, digest), std::nullopt);
        ASSERT_EQ(log.messages(LogLevel::Error).size(), 1u);
    }
    // Checked after both rounds, so neither of them may have reached the server, even though the
    // route would have answered.
    EXPECT_EQ(server.requests(), 0);
    EXPECT_FALSE(fs::exists(home.path() / "new"));
}

TEST_F(SelfUpdateTest, AnErrorStatusKeepsTheFileThere) {
    const fs::path dest = home.path() / "setup.exe";
    write_file(dest, "previous download");
    Updater updater("unused", host);

    // No route exists for this path, so the server answers 404 with the body "no such page". The
    // digest passed is that of this very body, so a download that ignored the status would pass
    // the checksum and replace the old file.
    EXPECT_EQ(updater.download_update(server.url("/missing.exe"), dest, sha256_hex("no such page")), std::nullopt);
    EXPECT_EQ(read_file(dest), "previous download");
    ASSERT_EQ(log.messages(LogLevel::Error).size(), 1u);
    EXPECT_TRUE(log.messages(LogLevel::Error)[0].starts_with("Failed to download update: 404")) << log.messages(LogLevel::Error)[0];
}

TEST_F(SelfUpdateTest, AServerThatStopsSendingFailsTheDownload) {
    const std::string body(64 * 1024, 'x');
    // The header announces 65536 bytes but 1000 are sent and the connection stays open, so the
    // client sees neither an end nor an error and has to give up by its own time limit.
    server.route("/setup.exe", Response{200, "OK", body, "application/octet-stream", std::size_t{1000}});
    const fs::path dest = home.path() / "setup.exe";
    // Short waits so the test does not sit out the real 30 seconds.
    Updater updater("unused", host, UpdateNetworkLimits{std::chrono::milliseconds(300), std::chrono::milliseconds(300)});

    EXPECT_EQ(updater.download_update(server.url("/setup.exe"), dest, sha256_hex(body)), std::nullopt);
    ASSERT_EQ(log.messages(LogLevel::Error).size(), 1u);
    EXPECT_TRUE(log.messages(LogLevel::Error)[0].starts_with("Failed to download update: ")) << log.messages(LogLevel::Error)[0];
    EXPECT_FALSE(log.contains_substring("Downloaded update to"));
}

TEST_F(SelfUpdateTest, AnUnwritableDestinationFails) {
    server.route("/setup.exe", Response{200, "OK", "installer", "application/octet-stream", {}});
    // A regular file stands where the parent folder is needed, so the folder cannot be created.
    // The route and the digest are both good, which leaves the destination as the sole cause of
    // failure.
    write_file(home.path() / "blocker", "a file where a folder should be");
    Updater updater("unused", host);
    EXPECT_EQ(updater.download_update(server.url("/setup.exe"), home.path() / "blocker" / "setup.exe", sha256_hex("installer")),
              std::nullopt);
    ASSERT_EQ(log.messages(LogLevel::Error).size(), 1u);
    EXPECT_TRUE(log.messages(LogLevel::Error)[0].starts_with("Failed to download update: "));
}

TEST_F(SelfUpdateTest, WorksFromAWorkerThread) {
    server.route("/manifest.json", json_response(R"({"version": "2.0"})"));
    std::optional<ordered_json> found;
    // The Updater is built and used inside the worker, not passed in from the test's thread. The
    // lambda captures locals by reference, which holds because the test waits for the thread
    // before leaving.
    QThread* thread = QThread::create([&] {
        Updater updater(server.url("/manifest.json"), host);
        found = updater.check_for_updates("1.0");
    });
    thread->start();
    // Once this returns the worker has finished, so found can be read without a lock and the
    // thread object, which the caller of QThread::create owns, can be deleted.
    thread->wait();
    delete thread;
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ((*found)["version"], "2.0");
}

// ---------------------------------------------------------------------------
// Starting the installer

TEST_F(SelfUpdateTest, StartsARealProgramWithoutWaiting) {
    const fs::path marker = home.path() / "installer-ran";
    const fs::path installer = home.path() / "setup.sh";
    // The script's one effect is the marker file, which proves that it really ran. The single
    // quotes keep a path with blanks in one piece.
    write_file(installer, "#!/bin/sh\necho started > '" + marker.string() + "'\n");
    // Without the execute permission the system would refuse to start the script.
    fs::permissions(installer, fs::perms::owner_all);
    Updater updater("unused", host);

    // True means that the program was started, not that it has finished, so the marker may not
    // exist yet.
    EXPECT_TRUE(updater.apply_update(installer));
    EXPECT_EQ(log.all_messages(), (std::vector<std::string>{"Launched updater installer"}));
    // The installer runs on its own; give it time to leave its mark.
    for (int i = 0; i < 200 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The loop above stops as soon as the marker appears and gives up after 200 waits of 50 ms,
    // about 10 seconds.
    EXPECT_TRUE(fs::exists(marker));
}

TEST_F(SelfUpdateTest, AProgramThatCannotBeStartedFails) {
    write_file(home.path() / "notes.txt", "not a program");
    // Takes away every execute permission, so the file exists and is readable but cannot be
    // started.
    fs::permissions(home.path() / "notes.txt", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(home.path() / "folder");
    Updater updater("unused", host);

    // Three different reasons for refusal: no file, a file without execute permission, and a
    // folder. Each must return false and log a single error.
    for (const fs::path& path : {home.path() / "missing.exe", home.path() / "notes.txt", home.path() / "folder"}) {
        log.clear();
        EXPECT_FALSE(updater.apply_update(path)) << path;
        ASSERT_EQ(log.messages(LogLevel::Error).size(), 1u) << path;
        EXPECT_TRUE(log.messages(LogLevel::Error)[0].starts_with("Failed to launch installer: ")) << path;
    }
}

TEST_F(SelfUpdateTest, OnTheSimulatedMachineTheStartIsRecorded) {
    // The sandbox machine takes the place of the host in the Updater's constructor, so the same
    // apply_update call is recorded instead of starting a process.
    auto machine = quorlin::platform::SandboxMachine::create(home.path() / "machine");
    const fs::path installer = machine->home() / "Downloads" / "setup.exe";
    write_file(installer, "MZ");
    Updater updater("unused", *machine);

    EXPECT_TRUE(updater.apply_update(installer));
    const auto started = machine->load_state("started.json");
    ASSERT_EQ(started["programs"].size(), 1u);
    // The start is recorded under the simulated Windows path, not the real location below the
    // test's home folder: machine->home() appears as C:\Users\User.
    EXPECT_EQ(started["programs"][0]["program"], "C:\\Users\\User\\Downloads\\setup.exe");
    // The installer is started with no arguments at all.
    EXPECT_TRUE(started["programs"][0]["arguments"].empty());
}

}  // namespace
