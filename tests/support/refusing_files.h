#pragma once
// This computer's file system, except that copies can be made to fail as a
// file held by a scanner or closed to us would make them fail.
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "platform/files.h"
#include "platform/text.h"

namespace quorlin::test {

class RefusingFiles : public platform::FileSystem {
public:
    platform::TreeTotals measure_tree(const std::filesystem::path& root, const platform::KeepRule* keep) override {
        return local().measure_tree(root, keep);
    }
    platform::EmptyFolderResult empty_folder(const std::filesystem::path& folder, const EntryCallback& on_entry,
                                             platform::RemovalTally* tally, const platform::KeepRule* keep) override {
        return local().empty_folder(folder, on_entry, tally, keep);
    }
    platform::EmptyFolderResult survey_folder(const std::filesystem::path& folder, const SurveyCallback& on_entry, const platform::KeepRule* keep) override {
        return local().survey_folder(folder, on_entry, keep);
    }
    // A refused copy leaves the target half made, as an interrupted one would.
    void copy_file(const std::filesystem::path& source, const std::filesystem::path& target) override {
        if (refuse_copies || (refuse_copy && refuse_copy(source))) {
            std::ofstream(target) << "half";
            throw std::runtime_error("[Errno 13] Permission denied: '" + platform::path_utf8(source) + "'");
        }
        local().copy_file(source, target);
    }
    void replace_file(const std::filesystem::path& replacement, const std::filesystem::path& target) override {
        local().replace_file(replacement, target);
    }
    std::FILE* open_for_append(const std::filesystem::path& file, std::string& error) override {
        return local().open_for_append(file, error);
    }
    bool append_whole(const std::filesystem::path& file, std::string_view bytes, std::string& error) override {
        return local().append_whole(file, bytes, error);
    }
    std::filesystem::path executable_path() override { return local().executable_path(); }

    bool refuse_copies = false;                                        // every copy
    std::function<bool(const std::filesystem::path& source)> refuse_copy;  // or those it picks

protected:
    static platform::FileSystem& local() { return platform::local_file_system(); }
};

}  // namespace quorlin::test
