// The preview of a cleanup card over a large generated tree (the tree that
// bench_cleanup-walk makes).
//
//   bench_cleanup-preview preview <machine>
//       previews the User Temp folder once and prints its figures
//   bench_cleanup-preview preview-rules <machine>
//       the same with 100 exclusions (files and folders spread over the
//       tree, a few that are not there) and a 24-hour age limit
#include <iostream>
#include <string>

#include "core/cleanup_preview.h"
#include "core/cleanup_rules.h"
#include "platform/sandbox/sandbox_machine.h"

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if ((mode == "preview" || mode == "preview-rules") && argc == 3) {
        quorlin::platform::SandboxMachine machine(argv[2]);
        quorlin::CleanupItem item;
        item.name = "Temp";
        item.path = machine.native_path(machine.home() / "AppData/Local/Temp");
        item.item_type = "folder";
        quorlin::CleanupRules rules;
        if (mode == "preview-rules") {
            rules.keep_hours = 24;
            for (int i = 0; i < 100; ++i) {
                const int d = i * 19;
                const std::string folder = item.path + "\\group" + std::to_string(d / 10) + "\\d" + std::to_string(d);
                rules.exclusions.push_back(i % 4 == 0   ? folder
                                           : i % 4 == 3 ? folder + "\\gone" + std::to_string(i)
                                                        : folder + "\\f" + std::to_string(i) + ".tmp");
            }
        }
        const auto preview = quorlin::preview_cleanup(machine, item, nullptr, rules);
        std::cout << preview.files << " files, " << preview.folders << " folders, " << preview.bytes << " bytes, "
                  << preview.links << " links, largest " << (preview.largest.empty() ? 0 : preview.largest[0].bytes)
                  << "\n";
        return preview.outcome == quorlin::CleanupPreview::Outcome::Done && preview.files > 0 ? 0 : 1;
    }
    std::cerr << "usage: bench_cleanup-preview preview|preview-rules <machine>\n";
    return 2;
}
