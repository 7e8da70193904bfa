// The cleanup scan over a large generated tree.
//
//   bench_cleanup-walk make <machine> <folders> <files per folder>
//       lays out a simulated machine whose User Temp holds the tree: files of
//       varied sizes (sparse, so the disk stays free), a few links among them
//   bench_cleanup-walk scan <machine>
//       runs the cleanup scan once and prints what it found
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <random>
#include <string>

#include "core/scanner.h"
#include "platform/sandbox/sandbox_machine.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && argc == 5) {
        auto machine = quorlin::platform::SandboxMachine::create(argv[2]);
        const fs::path temp = machine->home() / "AppData/Local/Temp";
        const int folders = std::stoi(argv[3]);
        const int files = std::stoi(argv[4]);
        std::mt19937 rng(7);
        const time_t now = ::time(nullptr);
        for (int d = 0; d < folders; ++d) {
            // Some depth, as caches have: every tenth folder sits one level lower.
            const fs::path dir = temp / ("group" + std::to_string(d / 10)) / ("d" + std::to_string(d));
            fs::create_directories(dir);
            for (int f = 0; f < files; ++f) {
                const std::string path = (dir / ("f" + std::to_string(f) + ".tmp")).string();
                const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                // Ages over the last two days, an hour apart, as a cache's files have.
                const struct timespec times[2] = {{0, UTIME_OMIT}, {now - (f % 48) * 3600, 0}};
                if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(rng() % (256 * 1024))) != 0 ||
                    ::futimens(fd, times) != 0) {
                    std::cerr << "cannot write " << path << "\n";
                    return 1;
                }
                ::close(fd);
            }
        }
        return 0;
    }
    if (mode == "scan" && argc == 3) {
        quorlin::platform::SandboxMachine machine(argv[2]);
        const auto items = quorlin::SystemScanner(machine).get_cleanup_items();
        for (const auto& item : items) std::cout << item.name << ": " << item.description << "\n";
        return items.empty() ? 1 : 0;
    }
    std::cerr << "usage: bench_cleanup-walk make <machine> <folders> <files> | scan <machine>\n";
    return 2;
}
