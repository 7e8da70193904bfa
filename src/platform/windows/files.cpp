// This computer's files on Windows: walking and emptying folders without ever
// leaving them, copies that keep attributes and times, replacement in one step,
// appending to a log, and the program's own path. Wide-character calls only,
// so a name outside the ANSI code page reaches the system unchanged; every text
// handed back is UTF-8.
//
// A link or junction is told by FILE_ATTRIBUTE_REPARSE_POINT as the listing and
// GetFileAttributesW report it: both describe the entry itself, never the place
// it leads to. Volume mount points are reparse points too, so a walk that never
// enters a reparse point never reaches another volume.
#include "platform/windows/raii.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/windows/text.h"

namespace quorlin::platform {

namespace win {

namespace {

constexpr DWORD kAnyAccessShares = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Attributes SetFileInformationByHandle accepts back; the others describe the
// entry (directory, reparse point, compressed...) and are refused there.
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// How long replace_file waits in all for another program to let go of the target.
constexpr DWORD kReplacePatienceMs = 2000;
constexpr DWORD kReplaceLongestPauseMs = 200;

// The longest path the system knows, in UTF-16 units.
constexpr std::size_t kLongestPath = 32767;

// Refusing to empty a link: the code of "a reparse point was met where none may be".
constexpr DWORD kReparsePointEncountered = 4395;  // ERROR_REPARSE_POINT_ENCOUNTERED

bool is_gone(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

bool is_link(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
bool is_folder(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

std::string win_error(DWORD code) { return "[WinError " + std::to_string(code) + "] " + system_message(code); }

// The path as the system is handed it: absolute, in the "\\?\" form, so that
// a tree deeper than MAX_PATH characters is still walked and emptied to its
// bottom. A path the system cannot make absolute is handed on as it is and
// fails there, with the system's own reason.
std::wstring system_path(const std::filesystem::path& path) {
    std::wstring given = path.wstring();
    std::replace(given.begin(), given.end(), L'/', L'\\');
    if (given.empty() || given.rfind(LR"(\\?\)", 0) == 0 || given.rfind(LR"(\\.\)", 0) == 0) return given;
    std::wstring full;
    DWORD size = ::GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    while (size > 0) {
        full.assign(size, L'\0');
        const DWORD written = ::GetFullPathNameW(given.c_str(), size, full.data(), nullptr);
        if (written == 0) return given;
        if (written < size) {
            full.resize(written);
            break;
        }
        size = written;  // the working folder changed in between
    }
    if (size == 0 || full.empty()) return given;
    // "link\" may be read as the folder the link leads to; the entry itself is
    // meant. A drive's root keeps its separator ("\\?\C:" is the volume).
    while (full.size() > 3 && full.back() == L'\\') full.pop_back();
    if (full.rfind(LR"(\\)", 0) == 0) return LR"(\\?\UNC\)" + full.substr(2);
    return LR"(\\?\)" + full;
}

std::wstring join(const std::wstring& folder, const std::wstring& name) {
    if (!folder.empty() && folder.back() == L'\\') return folder + name;
    return folder + L'\\' + name;
}

struct Listed {
    std::wstring name;
    DWORD attributes = 0;
    std::uint64_t size = 0;
    FILETIME written{};
};

// Appends the entries of `folder` except "." and ".."; answers ERROR_SUCCESS
// once it was read to its end, otherwise why it stopped (what was read stays).
DWORD list_folder(const std::wstring& folder, std::vector<Listed>& out) {
    WIN32_FIND_DATAW data;
    unique_find find(::FindFirstFileExW(join(folder, L"*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                        nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!find) {
        const DWORD error = ::GetLastError();
        // A drive's root lists no "." and "..": when it is empty there is nothing
        // to find, which is no failure.
        if (error == ERROR_FILE_NOT_FOUND) {
            const DWORD attributes = ::GetFileAttributesW(folder.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && is_folder(attributes)) return ERROR_SUCCESS;
        }
        return error;
    }
    do {
        const std::wstring_view name(data.cFileName);
        if (name == L"." || name == L"..") continue;
        out.push_back({std::wstring(name), data.dwFileAttributes,
                       (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow, data.ftLastWriteTime});
    } while (::FindNextFileW(find.get(), &data));
    const DWORD error = ::GetLastError();
    return error == ERROR_NO_MORE_FILES ? ERROR_SUCCESS : error;
}

// DeleteFileW and RemoveDirectoryW refuse a read-only entry. The entry is
// opened as itself, so a link loses its own attribute, never its target's.
// A failure here is left for the deletion that follows to report.
void clear_read_only(const std::wstring& path, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return;
    unique_handle entry(::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, kAnyAccessShares, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!entry) return;
    FILE_BASIC_INFO info{};  // zero times: left as they are
    const DWORD rest = attributes & kSettableAttributes & ~FILE_ATTRIBUTE_READONLY;
    info.FileAttributes = rest != 0 ? rest : FILE_ATTRIBUTE_NORMAL;
    ::SetFileInformationByHandle(entry.get(), FileBasicInfo, &info, sizeof info);
}

// Removes a link, junction or file as itself.
void remove_as_itself(const std::wstring& path, DWORD attributes) {
    clear_read_only(path, attributes);
    if (is_folder(attributes)) ::RemoveDirectoryW(path.c_str());
    else ::DeleteFileW(path.c_str());
}

enum class LinkTarget { Folder, File, Unreadable, Missing };

// Where a link leads, followed as any program opening it would: a folder, a
// file, something there but closed to us, or nothing usable (dangling, a loop,
// a kind of reparse point this system cannot resolve).
LinkTarget link_target(const std::wstring& path) {
    unique_handle target(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kAnyAccessShares, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!target) {
        const DWORD error = ::GetLastError();
        return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? LinkTarget::Unreadable
                                                                                : LinkTarget::Missing;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(target.get(), &info)) return LinkTarget::Unreadable;
    return is_folder(info.dwFileAttributes) ? LinkTarget::Folder : LinkTarget::File;
}

// The walk below one folder, shared by removing it and by the survey that only
// looks, so that both meet the same entries by the same rules. Its own stack
// rather than recursion, so no depth of tree exhausts the thread's stack. Each
// folder's attributes are read again just before it is listed: one that became
// a link since its parent was listed is handled as a link, never entered. The
// visitor answers:
//   void itself(const std::wstring& path, DWORD attributes, const Listed* listed, const std::wstring& where)
//       a link, junction or file (`listed` when it comes from its folder's listing)
//   void unlisted(const std::wstring& path, DWORD error, const std::wstring& where)
//       a folder that could not be listed, or only partly
//   void leave(const std::wstring& path, DWORD attributes, const std::wstring& where)
//       a folder whose entries are all handled
//   bool stop()   true ends the walk at once
// `where` is the path of the folder holding the entry, relative to the walk's
// base. False when `top` was gone before it could be listed.
template <class Visitor>
bool walk_tree(const std::wstring& top, const std::wstring& top_where, Visitor& visitor) {
    struct Pending {
        std::wstring path;
        std::wstring where;  // of the folder holding it
        std::wstring name;
        DWORD attributes = 0;
        bool listed = false;
    };
    const auto split = top_where.rfind(L'\\');
    std::vector<Pending> pending{{top, split == std::wstring::npos ? std::wstring() : top_where.substr(0, split),
                                  split == std::wstring::npos ? top_where : top_where.substr(split + 1)}};
    std::vector<Listed> entries;
    bool at_top = true;
    while (!pending.empty()) {
        if (visitor.stop()) return true;
        Pending& current = pending.back();
        if (current.listed) {
            visitor.leave(current.path, current.attributes, current.where);
            pending.pop_back();
            continue;
        }
        const bool first = std::exchange(at_top, false);
        current.attributes = ::GetFileAttributesW(current.path.c_str());
        if (current.attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD error = ::GetLastError();
            if (first && is_gone(error)) return false;
            if (!is_gone(error)) visitor.unlisted(current.path, error, current.where);
            pending.pop_back();
            continue;
        }
        if (is_link(current.attributes) || !is_folder(current.attributes)) {
            visitor.itself(current.path, current.attributes, nullptr, current.where);
            pending.pop_back();
            continue;
        }
        current.listed = true;
        const std::wstring folder = current.path;  // `current` moves when children are pushed
        const std::wstring inside = current.where.empty() ? current.name : current.where + L'\\' + current.name;
        entries.clear();
        const DWORD error = list_folder(folder, entries);
        if (first && entries.empty() && is_gone(error)) return false;
        if (error != ERROR_SUCCESS && !is_gone(error)) visitor.unlisted(folder, error, current.where);
        for (const Listed& entry : entries) {
            std::wstring child = join(folder, entry.name);
            if (is_folder(entry.attributes) && !is_link(entry.attributes)) pending.push_back({std::move(child), inside, entry.name});
            else visitor.itself(child, entry.attributes, &entry, inside);
        }
    }
    return true;
}

// Removing: everything inside goes as far as it can, every failure passed over.
struct Remover {
    void itself(const std::wstring& path, DWORD attributes, const Listed*, const std::wstring&) {
        remove_as_itself(path, attributes);
    }
    void unlisted(const std::wstring&, DWORD, const std::wstring&) {}
    void leave(const std::wstring& path, DWORD attributes, const std::wstring&) {
        clear_read_only(path, attributes);
        ::RemoveDirectoryW(path.c_str());
    }
    bool stop() const { return false; }
};

// Removes a folder with everything in it as far as it goes. False when `top`
// was gone before it could be listed.
bool remove_tree(const std::wstring& top) {
    Remover remover;
    return walk_tree(top, {}, remover);
}

EntryFate fate_of_failed_delete(DWORD error) {
    if (is_gone(error)) return EntryFate::Vanished;
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
        return EntryFate::Denied;
    return EntryFate::Failed;
}

void delete_file(const std::wstring& path, DWORD attributes, EntryResult& result) {
    clear_read_only(path, attributes);
    if (::DeleteFileW(path.c_str())) {
        result.fate = EntryFate::Removed;
        return;
    }
    const DWORD error = ::GetLastError();
    result.fate = fate_of_failed_delete(error);
    if (result.fate != EntryFate::Vanished) result.error = win_error(error);
}

// What a direct entry of a folder being emptied is, judged by its attributes as
// they are now (the listing may be old by the time its turn comes).
enum class Judged { Folder, File, LinkToFile, LinkToFolder, Skipped, Vanished };

Judged judge_entry(const std::wstring& path, const Listed& listed, DWORD& attributes) {
    attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (is_gone(::GetLastError())) return Judged::Vanished;
        attributes = listed.attributes;  // there, but not readable now: go by the listing
    }
    if (is_link(attributes)) {
        const LinkTarget target = link_target(path);
        if (is_folder(attributes)) {
            // A link or junction to a folder stays: the folder it leads to is
            // not ours, and removing even the link is not asked for.
            const bool leads_to_folder = target == LinkTarget::Folder || target == LinkTarget::Unreadable;
            return leads_to_folder ? Judged::LinkToFolder : Judged::Skipped;
        }
        // A dangling one is neither file nor folder.
        return target == LinkTarget::Missing ? Judged::Skipped : Judged::LinkToFile;
    }
    return is_folder(attributes) ? Judged::Folder : Judged::File;
}

EntryResult clean_entry(const std::wstring& path, const Listed& listed, std::string name) {
    EntryResult result;
    result.name = std::move(name);
    DWORD attributes = 0;
    switch (judge_entry(path, listed, attributes)) {
        case Judged::Vanished:
            result.fate = EntryFate::Vanished;
            return result;
        case Judged::LinkToFolder:
            result.fate = EntryFate::LinkKept;
            return result;
        case Judged::Skipped:
            result.fate = EntryFate::Skipped;
            return result;
        case Judged::Folder:
            result.fate = remove_tree(path) ? EntryFate::Removed : EntryFate::Vanished;
            return result;
        case Judged::File:
        case Judged::LinkToFile:
            delete_file(path, attributes, result);  // DeleteFileW takes a link, not its target
            return result;
    }
    return result;
}

// Seconds since 1970 of a FILETIME (100 ns steps since 1601).
std::int64_t unix_seconds(const FILETIME& time) {
    constexpr std::uint64_t kEpochDifference = 116444736000000000ULL;
    const std::uint64_t ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return ticks < kEpochDifference ? 0 : static_cast<std::int64_t>((ticks - kEpochDifference) / 10000000ULL);
}

// Surveying: tells of what removing would meet, touching nothing.
struct Surveyor {
    const FileSystem::SurveyCallback& on_entry;
    bool stopped = false;

    void tell(SurveyKind kind, const std::wstring& where, const std::wstring& name, const Listed* listed = nullptr) {
        if (stopped || !on_entry) return;
        const std::string folder = to_utf8(where);
        std::string folder_slashed = folder;
        std::replace(folder_slashed.begin(), folder_slashed.end(), '\\', '/');
        const std::string name_utf8 = to_utf8(name);
        SurveyEntry entry;
        entry.kind = kind;
        entry.folder = folder_slashed;
        entry.name = name_utf8;
        if (listed != nullptr) {
            entry.bytes = listed->size;
            entry.modified = unix_seconds(listed->written);
        }
        if (!on_entry(entry)) stopped = true;
    }
    static std::wstring name_of(const std::wstring& path) {
        const auto at = path.rfind(L'\\');
        return at == std::wstring::npos ? path : path.substr(at + 1);
    }
    void itself(const std::wstring& path, DWORD attributes, const Listed* listed, const std::wstring& where) {
        if (is_link(attributes)) tell(SurveyKind::Link, where, name_of(path));
        else if (listed != nullptr) tell(SurveyKind::File, where, listed->name, listed);
        else tell(SurveyKind::Other, where, name_of(path));  // a folder that became a file meanwhile
    }
    void unlisted(const std::wstring& path, DWORD, const std::wstring& where) {
        tell(SurveyKind::Unreadable, where, name_of(path));
    }
    void leave(const std::wstring& path, DWORD, const std::wstring& where) { tell(SurveyKind::Folder, where, name_of(path)); }
    bool stop() const { return stopped; }

    void direct_entry(const std::wstring& path, const Listed& listed) {
        DWORD attributes = 0;
        switch (judge_entry(path, listed, attributes)) {
            case Judged::Vanished:
                return;
            case Judged::LinkToFolder:
            case Judged::LinkToFile:
            case Judged::Skipped:
                tell(is_link(attributes) ? SurveyKind::Link : SurveyKind::Other, {}, listed.name);
                return;
            case Judged::Folder:
                walk_tree(path, listed.name, *this);
                return;
            case Judged::File:
                tell(SurveyKind::File, {}, listed.name, &listed);
                return;
        }
    }
};

struct Named {
    std::string name;  // UTF-8: the order and the report
    const Listed* entry;
};

// Checks that the folder to be emptied is a folder in its own right and lists
// its entries in name order. False, with `result` saying why, when it cannot.
bool open_for_emptying(const std::filesystem::path& folder, std::wstring& root, std::vector<Listed>& listed,
                       std::vector<Named>& order, EmptyFolderResult& result) {
    root = system_path(folder);
    const DWORD attributes = ::GetFileAttributesW(root.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        result.listing = FolderListing::Failed;
        result.error = win_error(::GetLastError());
        return false;
    }
    // Emptying a link or junction would empty the place it leads to, which
    // the caller never named.
    if (is_link(attributes)) {
        result.listing = FolderListing::Refused;
        result.error = "[WinError " + std::to_string(kReparsePointEncountered) +
                       "] The folder is a link or junction and is left as it is";
        return false;
    }
    if (!is_folder(attributes)) {
        result.listing = FolderListing::Failed;
        result.error = win_error(ERROR_DIRECTORY);
        return false;
    }
    if (const DWORD error = list_folder(root, listed); error != ERROR_SUCCESS) {
        result.listing = FolderListing::Failed;
        result.error = win_error(error);
        return false;
    }
    order.reserve(listed.size());
    for (const Listed& entry : listed) order.push_back({to_utf8(entry.name), &entry});
    std::sort(order.begin(), order.end(), [](const Named& a, const Named& b) { return a.name < b.name; });
    return true;
}

class WinFileSystem final : public FileSystem {
public:
    TreeTotals measure_tree(const std::filesystem::path& root) override {
        TreeTotals totals;
        // The root is listed through, whatever it is: it is the place named.
        std::vector<std::wstring> pending{system_path(root)};
        std::vector<Listed> entries;
        while (!pending.empty()) {
            const std::wstring folder = std::move(pending.back());
            pending.pop_back();
            entries.clear();
            const DWORD error = list_folder(folder, entries);
            (void)error;
            // A folder that cannot be read, the root too, counts with what was read.
            for (const Listed& entry : entries) {
                if (is_link(entry.attributes)) continue;  // links, junctions, mount points: never followed
                if (is_folder(entry.attributes)) {
                    pending.push_back(join(folder, entry.name));
                    continue;
                }
                totals.bytes += entry.size;
                ++totals.files;
            }
        }
        return totals;
    }

    EmptyFolderResult empty_folder(const std::filesystem::path& folder, const EntryCallback& on_entry) override {
        EmptyFolderResult result;
        std::wstring root;
        std::vector<Listed> listed;
        std::vector<Named> order;
        if (!open_for_emptying(folder, root, listed, order, result)) return result;
        result.entries.reserve(order.size());
        for (Named& named : order) {
            result.entries.push_back(clean_entry(join(root, named.entry->name), *named.entry, std::move(named.name)));
            if (on_entry) on_entry(result.entries.back());
        }
        return result;
    }

    EmptyFolderResult survey_folder(const std::filesystem::path& folder, const SurveyCallback& on_entry) override {
        EmptyFolderResult result;
        std::wstring root;
        std::vector<Listed> listed;
        std::vector<Named> order;
        if (!open_for_emptying(folder, root, listed, order, result)) return result;
        Surveyor surveyor{on_entry};
        for (const Named& named : order) {
            if (surveyor.stop()) break;
            surveyor.direct_entry(join(root, named.entry->name), *named.entry);
        }
        return result;
    }

    void copy_file(const std::filesystem::path& source, const std::filesystem::path& target) override {
        const std::wstring from = system_path(source);
        const std::wstring to = system_path(target);
        // CopyFileW will not overwrite a read-only or hidden file; the copy is
        // meant to replace whatever is there, so those bits go first (and come
        // back if the copy fails).
        constexpr DWORD kBlocking = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
        const DWORD existing = ::GetFileAttributesW(to.c_str());
        bool cleared = false;
        if (existing != INVALID_FILE_ATTRIBUTES && !is_folder(existing) && (existing & kBlocking) != 0) {
            const DWORD rest = existing & kSettableAttributes & ~kBlocking;
            cleared = ::SetFileAttributesW(to.c_str(), rest != 0 ? rest : FILE_ATTRIBUTE_NORMAL) != FALSE;
        }
        if (::CopyFileW(from.c_str(), to.c_str(), FALSE)) return;
        const DWORD error = ::GetLastError();
        if (cleared) ::SetFileAttributesW(to.c_str(), existing & kSettableAttributes);
        const DWORD source_attributes = ::GetFileAttributesW(from.c_str());
        const bool source_at_fault = source_attributes == INVALID_FILE_ATTRIBUTES || is_folder(source_attributes);
        throw std::runtime_error(winerror_text(error, path_utf8(source_at_fault ? source : target)));
    }

    void replace_file(const std::filesystem::path& replacement, const std::filesystem::path& target) override {
        const std::wstring from = system_path(replacement);
        const std::wstring to = system_path(target);
        DWORD waited = 0;
        DWORD pause = 10;
        for (;;) {
            if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return;
            const DWORD error = ::GetLastError();
            // An indexer or a virus scanner holding the target lets go soon;
            // anything else will not get better by waiting.
            const bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
            if (!held || waited >= kReplacePatienceMs)
                throw std::runtime_error(winerror_text(error, path_utf8(replacement)) + " -> '" + path_utf8(target) + "'");
            ::Sleep(pause);
            waited += pause;
            pause = std::min(pause * 2, kReplaceLongestPauseMs);
        }
    }

    std::FILE* open_for_append(const std::filesystem::path& file) override {
        // "t": the C runtime writes CR LF line ends; "N": the handle is not
        // inherited, so a program started meanwhile cannot keep the file open.
        return ::_wfopen(system_path(file).c_str(), L"atN");
    }

    std::filesystem::path executable_path() override {
        // Paths may be far longer than MAX_PATH; the buffer grows until the name fits.
        std::wstring buffer(MAX_PATH, L'\0');
        for (;;) {
            const DWORD written = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
            if (written == 0)
                throw std::runtime_error("cannot tell this program's own path: " + win_error(::GetLastError()));
            if (written < buffer.size()) {
                buffer.resize(written);
                return std::filesystem::path(buffer);
            }
            if (buffer.size() > kLongestPath)
                throw std::runtime_error("cannot tell this program's own path: " + win_error(ERROR_INSUFFICIENT_BUFFER));
            buffer.resize(buffer.size() * 2);
        }
    }
};

}  // namespace

}  // namespace win

FileSystem& local_file_system() {
    static win::WinFileSystem files;
    return files;
}

}  // namespace quorlin::platform
