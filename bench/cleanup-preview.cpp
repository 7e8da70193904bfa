// The preview of a cleanup card over a large generated tree (the tree that
// bench_cleanup-walk makes).
//
//   bench_cleanup-preview preview <machine>
//       previews the User Temp folder once and prints its figures
#include <iostream>
#include <string>

#include "core/cleanup_preview.h"
#include "platform/sandbox/sandbox_machine.h"

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "preview" && argc == 3) {
        quorlin::platform::SandboxMachine machine(argv[2]);
        quorlin::CleanupItem item;
        item.name = "Temp";
        item.path = machine.native_path(machine.home() / "AppData/Local/Temp");
        item.item_type = "folder";
        const auto preview = quorlin::preview_cleanup(machine, item);
        std::cout << preview.files << " files, " << preview.folders << " folders, " << preview.bytes << " bytes, "
                  << preview.links << " links, largest " << (preview.largest.empty() ? 0 : preview.largest[0].bytes)
                  << "\n";
        return preview.outcome == quorlin::CleanupPreview::Outcome::Done && preview.files > 0 ? 0 : 1;
    }
    std::cerr << "usage: bench_cleanup-preview preview <machine>\n";
    return 2;
}
