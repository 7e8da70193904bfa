// A backup set lives in the user's own folder and is read by a program that
// may run with administrator rights: its files can hold anything. Listing,
// surveying and restoring a set whose metadata.json, registry.json and
// startup_folders.json are the input (split at 0xFF bytes) must not crash or
// hang, and a restore writes no registry key and no file outside the places a
// backup saves, whatever the files say.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/backup.h"
#include "platform/sandbox/sandbox_machine.h"
#include "platform/sandbox/state_util.h"

namespace fs = std::filesystem;

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

struct World {
    fs::path root = fs::temp_directory_path() / ("quorlin-backup-fuzz-" + std::to_string(::getpid()));
    std::unique_ptr<quorlin::platform::SandboxMachine> machine;
    std::unique_ptr<quorlin::BackupManager> manager;
    fs::path set;

    World() {
        fs::remove_all(root);
        machine = quorlin::platform::SandboxMachine::create(root);
        // Keys a tampered set might aim at: they exist, so only the restore's
        // own rules keep it out.
        for (const auto hive : {quorlin::platform::Hive::CurrentUser, quorlin::platform::Hive::LocalMachine}) {
            quorlin::platform::sandbox::create_registry_key(*machine, hive, "SOFTWARE\\Evil");
            quorlin::platform::sandbox::create_registry_key(*machine, hive,
                                                            "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
        }
        manager = std::make_unique<quorlin::BackupManager>(*machine);
        set = manager->backup_dir / "backup_20240101_000000";
    }
    ~World() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

void write(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Every file below the machine's drive: only the Startup folders and the
// program's own folder may hold any.
void check_files(const fs::path& drive) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(drive, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        if (it->is_directory() || it->is_symlink()) continue;
        const std::string path = it->path().generic_string();
        check(path.find("/Start Menu/Programs/Startup/") != std::string::npos ||
              path.find("/.quorlin_optimizer/") != std::string::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World world;
    std::vector<std::string> parts(3);
    std::size_t part = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF && part + 1 < parts.size()) ++part;
        else parts[part].push_back(static_cast<char>(data[i]));
    }
    fs::create_directories(world.set / "startup_shortcuts");
    write(world.set / "metadata.json", parts[0]);
    write(world.set / "registry.json", parts[1]);
    write(world.set / "startup_folders.json", parts[2]);
    write(world.set / "startup_shortcuts" / "Startup_a.lnk", "copy");

    (void)world.manager->list_backups();
    const auto survey = world.manager->survey_backups();
    check(survey.entries.size() == 1);
    const auto report = world.manager->restore_backup_with_report("backup_20240101_000000");
    check(!report.restored || report.problems.empty());

    const auto registry = world.machine->load_state("registry.json");
    for (const auto& [hive, keys] : registry.items()) {
        for (const auto& [key, content] : keys.items()) {
            if (key.find("Evil") == std::string::npos) continue;
            check(!content.contains("values") || content["values"].empty());
        }
    }
    check_files(world.root / "C");
    return 0;
}
