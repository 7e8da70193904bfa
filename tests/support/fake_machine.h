/*
 * Code under test gets a FakeMachine and reaches the fakes through registry() and processes().
 * Opening a registry key yields a handle onto the stored key itself, so changes made through it
 * show at once in the test's own lookups. Program runs are logged first and then answered by a
 * handler or by the sandbox's runner. BrokenEntryCom stands apart from the machine: it wraps
 * sessions, then their searchers, so that it can swap entries in the search results.
 */
#pragma once
// A simulated machine whose registry and outside programs a test controls:
// the registry is a small in-memory one that records every write, and each
// outside program can be answered by a handler of the test (the others go to
// the simulated machine's own tools).

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/hresult.h"
#include "platform/sandbox/sandbox_machine.h"

namespace quorlin::test {

using platform::Hive;
using platform::KeyAccess;
using platform::RegistryValue;

// Gives names one spelling for comparison, since registry names ignore case. The lambda takes
// unsigned char because std::tolower is undefined for negative values, which bytes above 127 would
// be where char is signed.
inline std::string lower_ascii(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

class FakeRegistry : public platform::Registry {
public:
    struct Key {
        std::vector<RegistryValue> values;
        // Zero in these three fields means no forced failure. This one applies to reading and
        // writing alike and is checked before write_open_error.
        long open_error = 0;   // opening answers this code
        // Affects query_value only; enum_value still lists the values.
        long query_error = 0;  // reading a value answers this code
        // Lets a key be readable but not writable: opening it for reading still succeeds.
        long write_open_error = 0;  // opening for writing answers this code
    };
    struct Write {
        Hive hive;
        std::string subkey;
        std::string name;
    };

    // Returns the existing key or creates an empty one. The reference stays good while other keys
    // are added, because std::map does not move its nodes.
    Key& add_key(Hive hive, const std::string& subkey) { return keys_[{hive, lower_ascii(subkey)}]; }
    // Creates the key if needed. A value of the same name in any case is replaced where it stands,
    // so its enumeration index stays while its name takes the new spelling. Calling this directly
    // leaves no entry in writes().
    void put(Hive hive, const std::string& subkey, RegistryValue value) {
        auto& values = add_key(hive, subkey).values;
        for (auto& v : values)
            if (lower_ascii(v.name) == lower_ascii(value.name)) {
                v = std::move(value);
                return;
            }
        values.push_back(std::move(value));
    }
    bool has_key(Hive hive, const std::string& subkey) const { return keys_.count({hive, lower_ascii(subkey)}) != 0; }
    // Goes through add_key, so asking for a missing key creates it, and has_key is true
    // afterwards.
    const std::vector<RegistryValue>& values(Hive hive, const std::string& subkey) { return add_key(hive, subkey).values; }
    const RegistryValue* find(Hive hive, const std::string& subkey, const std::string& name) {
        // Checked first because values() would create the key, and a mere lookup must not do that.
        // The pointer returned below holds only until the key's values change.
        if (!has_key(hive, subkey)) return nullptr;
        for (const auto& v : values(hive, subkey))
            if (lower_ascii(v.name) == lower_ascii(name)) return &v;
        return nullptr;
    }
    std::vector<Write> writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }

    // A key never added answers kErrorFileNotFound; forced errors come next. `out` is assigned
    // only on success.
    long open_key(Hive hive, const std::string& subkey, KeyAccess access, std::unique_ptr<platform::RegistryKey>& out) override {
        const auto it = keys_.find({hive, lower_ascii(subkey)});
        if (it == keys_.end()) return platform::kErrorFileNotFound;
        if (it->second.open_error != 0) return it->second.open_error;
        if (access == KeyAccess::Write && it->second.write_open_error != 0) return it->second.write_open_error;
        // The handle gets the stored key by reference, so several handles on one key see each
        // other's changes. The subkey goes along in the caller's spelling, and that is how
        // writes() reports it.
        out = std::make_unique<OpenKey>(*this, it->second, hive, subkey, access);
        return platform::kErrorSuccess;
    }

private:
    // Each handle serves one direction: enumerating and querying need Read, setting and deleting
    // need Write, and the wrong one answers kErrorAccessDenied. The handle refers to the registry,
    // so it must not outlive it.
    class OpenKey : public platform::RegistryKey {
    public:
        OpenKey(FakeRegistry& owner, Key& key, Hive hive, std::string subkey, KeyAccess access)
            : owner_(owner), key_(key), hive_(hive), subkey_(std::move(subkey)), access_(access) {}
        // Callers count up from 0 until kErrorNoMoreItems: with two values, indexes 0 and 1
        // succeed and 2 ends the loop.
        long enum_value(std::uint32_t index, RegistryValue& out) override {
            if (access_ != KeyAccess::Read) return platform::kErrorAccessDenied;
            if (index >= key_.values.size()) return platform::kErrorNoMoreItems;
            out = key_.values[index];
            return platform::kErrorSuccess;
        }
        long query_value(const std::string& name, RegistryValue& out) override {
            if (access_ != KeyAccess::Read) return platform::kErrorAccessDenied;
            if (key_.query_error != 0) return key_.query_error;
            for (const auto& v : key_.values)
                if (lower_ascii(v.name) == lower_ascii(name)) {
                    out = v;
                    return platform::kErrorSuccess;
                }
            return platform::kErrorFileNotFound;
        }
        long set_value(const RegistryValue& value) override {
            if (access_ != KeyAccess::Write) return platform::kErrorAccessDenied;
            {
                std::lock_guard lock(owner_.mutex_);
                // Reached only with write access, so refused attempts are not logged. Setting a
                // value to what it already holds is logged too.
                owner_.writes_.push_back({hive_, subkey_, value.name});
            }
            // put() lowers the subkey again and so lands on the same stored key that key_ refers
            // to.
            owner_.put(hive_, subkey_, value);
            return platform::kErrorSuccess;
        }
        long delete_value(const std::string& name) override {
            if (access_ != KeyAccess::Write) return platform::kErrorAccessDenied;
            auto& values = key_.values;
            // The size tells whether anything matched: three values shrinking to two is success,
            // three staying three is kErrorFileNotFound. Deletions are not entered in writes().
            const auto before = values.size();
            values.erase(std::remove_if(values.begin(), values.end(),
                                        [&](const RegistryValue& v) { return lower_ascii(v.name) == lower_ascii(name); }),
                         values.end());
            return values.size() == before ? platform::kErrorFileNotFound : platform::kErrorSuccess;
        }

    private:
        FakeRegistry& owner_;
        Key& key_;
        Hive hive_;
        std::string subkey_;
        KeyAccess access_;
    };

    // Keyed by hive and lower-case subkey. Open handles hold references into this map, so a key
    // must not be erased while one is open.
    std::map<std::pair<Hive, std::string>, Key> keys_;
    // Mutable so that the const writes() can lock it while copying the list.
    mutable std::mutex mutex_;
    std::vector<Write> writes_;
};

// Answers chosen programs itself and hands the rest to another runner.
class ScriptedRunner : public platform::ProcessRunner {
public:
    using Handler = std::function<platform::ProcessResult(const platform::ProcessRequest&)>;

    explicit ScriptedRunner(platform::ProcessRunner& inner) : inner_(inner) {}

    // Looked up by argument 0 exactly, case included: a handler for a bare program name does not
    // answer a run that gives its full path.
    std::map<std::string, Handler> programs;
    std::vector<std::vector<std::string>> calls;
    std::vector<std::chrono::milliseconds> limits;  // one per call

    platform::ProcessResult run(const platform::ProcessRequest& request) override {
        // Logged before the handler runs, so a run whose handler throws still counts. Detached
        // starts are not logged.
        calls.push_back(request.arguments);
        limits.push_back(request.time_limit);
        // front() may not be called on an empty list, hence the check.
        const auto it = programs.find(request.arguments.empty() ? std::string() : request.arguments.front());
        return it != programs.end() ? it->second(request) : inner_.run(request);
    }
    bool start_detached(const std::string& program, const std::vector<std::string>& arguments) override {
        return inner_.start_detached(program, arguments);
    }

    // How many runs had `program` as argument 0 and, when given, `argument` as argument 1.
    int count(const std::string& program, const std::string& argument = {}) const {
        // With the runs {a, x}, {a} and {b, x}, count("a") is 2 and count("a", "x") is 1; the size
        // check keeps the second run from being read past its end.
        return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const auto& args) {
            return !args.empty() && args[0] == program && (argument.empty() || (args.size() > 1 && args[1] == argument));
        }));
    }

private:
    platform::ProcessRunner& inner_;
};

// Another machine's Windows Update, except that the entries titled `broken_title`
// fail on every property read, as a damaged catalogue entry does.
class BrokenEntryCom : public platform::Com {
public:
    BrokenEntryCom(platform::Com& inner, std::string broken_title)
        : inner_(inner), broken_title_(std::move(broken_title)) {}

    long initialize() override { return inner_.initialize(); }
    void uninitialize() override { inner_.uninitialize(); }
    // A null session is passed on as null, so a test can still combine this with an inner Com that
    // offers none.
    std::unique_ptr<platform::UpdateSession> create_update_session() override {
        auto session = inner_.create_update_session();
        return session ? std::make_unique<Session>(std::move(session), broken_title_) : nullptr;
    }
    std::shared_ptr<platform::UpdateCollection> create_update_collection() override {
        return inner_.create_update_collection();
    }
    std::unique_ptr<platform::ShellApplication> create_shell_application() override {
        return inner_.create_shell_application();
    }

private:
    class Entry : public platform::UpdateEntry {
    public:
        std::optional<std::string> title() override { fail(); }
        bool is_hidden() override { fail(); }
        double max_download_size() override { fail(); }
        std::string update_id() override { fail(); }
        std::int64_t revision_number() override { fail(); }
        bool is_downloaded() override { fail(); }
        bool eula_accepted() override { fail(); }
        void accept_eula() override { fail(); }

    private:
        // Being noreturn, it lets the value-returning methods above end without a return
        // statement.
        [[noreturn]] static void fail() {
            // The two numbers in the text are one code: 0x80004005 read as a signed 32-bit integer
            // is -2147467259.
            throw platform::ComError(platform::hresult::kFail, "(-2147467259, 'Unspecified error') [0x80004005]");
        }
    };
    class Searcher : public platform::UpdateSearcher {
    public:
        Searcher(std::unique_ptr<platform::UpdateSearcher> inner, const std::string& broken_title)
            : inner_(std::move(inner)), broken_title_(broken_title) {}
        void set_online(bool online) override { inner_->set_online(online); }
        std::vector<std::shared_ptr<platform::UpdateEntry>> search(const std::string& criterion) override {
            auto entries = inner_->search(criterion);
            for (auto& entry : entries)
                if (entry && entry->title() == broken_title_) entry = std::make_shared<Entry>();
            return entries;
        }

    private:
        std::unique_ptr<platform::UpdateSearcher> inner_;
        std::string broken_title_;
    };
    // Only the searcher is wrapped; downloader and installer are the inner session's own.
    class Session : public platform::UpdateSession {
    public:
        Session(std::unique_ptr<platform::UpdateSession> inner, const std::string& broken_title)
            : inner_(std::move(inner)), broken_title_(broken_title) {}
        void set_client_application_id(const std::string& id) override { inner_->set_client_application_id(id); }
        std::unique_ptr<platform::UpdateSearcher> create_update_searcher() override {
            auto searcher = inner_->create_update_searcher();
            return searcher ? std::make_unique<Searcher>(std::move(searcher), broken_title_) : nullptr;
        }
        std::unique_ptr<platform::UpdateDownloader> create_update_downloader() override {
            return inner_->create_update_downloader();
        }
        std::unique_ptr<platform::UpdateInstaller> create_update_installer() override {
            return inner_->create_update_installer();
        }

    private:
        std::unique_ptr<platform::UpdateSession> inner_;
        std::string broken_title_;
    };

    platform::Com& inner_;
    std::string broken_title_;
};

class FakeMachine : public platform::SandboxMachine {
public:
    // The sandbox is laid out on disk before the base constructor receives the root. The qualified
    // SandboxMachine::processes() is essential: the plain call would return `runner` itself, not
    // yet constructed, and unscripted programs would then be forwarded back to it without end.
    explicit FakeMachine(const std::filesystem::path& root) : SandboxMachine(laid_out(root)), runner(SandboxMachine::processes()) {}

    bool is_windows() const override { return windows; }
    platform::Registry* registry() override { return registry_enabled ? &fake_registry : nullptr; }
    platform::ProcessRunner& processes() override { return runner; }

    FakeRegistry fake_registry;
    // When false, registry() returns null, though fake_registry keeps its contents.
    bool registry_enabled = true;
    bool windows = true;
    ScriptedRunner runner;

private:
    // Static because it runs before any part of the object exists. The result of create() is
    // dropped; what it leaves under `root` is what counts.
    static std::filesystem::path laid_out(const std::filesystem::path& root) {
        platform::SandboxMachine::create(root);
        return root;
    }
};

}  // namespace quorlin::test
