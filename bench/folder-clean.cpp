// Emptying a large folder: `make` lays out a tree, `clean` empties it through
// the cleaner (as the CLEANUP action does, its progress followed) and exits 0 only when the folder is
// left empty.
//   bench_folder-clean make <folder> <subfolders> <files per subfolder>
//   bench_folder-clean clean <folder>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/cleaner.h"
#include "platform/host/host_machine.h"

namespace fs = std::filesystem;

static int make_tree(const fs::path& root, int folders, int files) {
    const std::string content(64, 'x');
    char name[32];
    for (int d = 0; d < folders; ++d) {
        std::snprintf(name, sizeof name, "d%04d", d);
        const fs::path dir = root / name;
        fs::create_directories(dir);
        for (int f = 0; f < files; ++f) {
            std::snprintf(name, sizeof name, "f%03d.tmp", f);
            std::FILE* out = std::fopen((dir / name).c_str(), "wb");
            if (out == nullptr) return 1;
            std::fwrite(content.data(), 1, content.size(), out);
            std::fclose(out);
        }
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "make") == 0) return make_tree(argv[2], std::stoi(argv[3]), std::stoi(argv[4]));
    if (argc == 3 && std::strcmp(argv[1], "clean") == 0) {
        quorlin::platform::HostMachine host;
        quorlin::SystemCleaner cleaner(host);
        // Followed as the window and the command line follow it, so the
        // counting and the reports are paid for in what is measured.
        std::uint64_t told = 0;  // what a report would show
        const bool ok = cleaner._clean_folder(argv[2], [&](const quorlin::CleanProgress& done) { told = done.files; });
        (void)told;
        return ok && fs::is_empty(argv[2]) ? 0 : 1;
    }
    std::fprintf(stderr, "usage: %s make <folder> <subfolders> <files> | clean <folder>\n", argv[0]);
    return 2;
}
