/*
 * Makes junctions and symbolic links for tests, and inspects or deletes trees that may contain
 * them. The makers return an empty optional once the new link is seen as a reparse point, and
 * otherwise a text that says why there is none. Where Wine makes no link through the Windows call,
 * a Unix link is tried instead. The two tree walks keep a stack of pending folders instead of
 * recursing, and neither descends into a reparse point it meets on the way, so a loop of links
 * cannot trap them.
 */
#include "links.h"

#include <winioctl.h>

#include <cstring>
#include <stdexcept>

#include "platform/windows/text.h"
#include "support.h"

namespace quorlin::wintest {

namespace {

using platform::win::unique_find;
using platform::win::unique_handle;

// The target need not exist, since the name is resolved as text; that lets callers make dangling
// links.
std::wstring full_path(const std::filesystem::path& path) {
    wchar_t buffer[32768];
    const DWORD n = GetFullPathNameW(path.wstring().c_str(), static_cast<DWORD>(std::size(buffer)), buffer, nullptr);
    // When the buffer is too small the call returns the size it needs instead of zero, so both
    // ends of the range count as failure.
    if (n == 0 || n >= std::size(buffer)) throw std::runtime_error("GetFullPathNameW failed");
    return std::wstring(buffer, n);
}

// Takes the code as an argument so that the caller reads GetLastError right after the failing
// call. Code 5 gives "[WinError 5] " and then the system's text.
std::string win_error(DWORD code) {
    return "[WinError " + std::to_string(code) + "] " + platform::win::system_message(code);
}

// A junction starts as an empty folder that is then given reparse data, so a link name already in
// use fails at the first step.
std::optional<std::string> make_junction(const std::filesystem::path& link, const std::filesystem::path& target) {
    if (!CreateDirectoryW(link.wstring().c_str(), nullptr)) return "cannot make the junction's folder: " + win_error(GetLastError());
    std::optional<std::string> failure;
    {
        // Backup semantics are required to open a folder at all. The inner scope closes this
        // unshared handle before the cleanup below, which could not remove the folder while it was
        // open.
        unique_handle folder(CreateFileW(link.wstring().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!folder) {
            failure = "cannot open the junction's folder: " + win_error(GetLastError());
        } else {
            // A mount-point reparse buffer: the NT path to follow, then the path to show.
            const std::wstring printed = full_path(target);
            const std::wstring substitute = L"\\??\\" + printed;
            // Both names are stored with their terminators. For C:\t the printed name has 4
            // characters and the substitute 8, so names is (9 + 5) * 2 = 28 bytes and the whole
            // buffer 44.
            const std::size_t names = (substitute.size() + 1 + printed.size() + 1) * sizeof(wchar_t);
            const std::size_t header = 8;       // tag, data length, reserved
            const std::size_t offsets = 8;      // four WORDs
            std::vector<BYTE> buffer(header + offsets + names, 0);
            auto put_word = [&](std::size_t at, WORD value) { std::memcpy(buffer.data() + at, &value, sizeof value); };
            const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
            std::memcpy(buffer.data(), &tag, sizeof tag);
            // The data length leaves out the 8-byte header: 36 in the example of C:\t.
            put_word(4, static_cast<WORD>(offsets + names));
            // Offsets count bytes from the start of the name area, at byte 16 of the buffer, and
            // lengths leave out the terminators. For C:\t the substitute has offset 0 and length
            // 16, the printed name offset 18 and length 8, so its text starts at byte 34.
            put_word(8, 0);
            put_word(10, static_cast<WORD>(substitute.size() * sizeof(wchar_t)));
            put_word(12, static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t)));
            put_word(14, static_cast<WORD>(printed.size() * sizeof(wchar_t)));
            std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
            std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), printed.c_str(),
                        (printed.size() + 1) * sizeof(wchar_t));
            DWORD returned = 0;
            if (!DeviceIoControl(folder.get(), FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                                 nullptr, 0, &returned, nullptr))
                failure = "this system makes no junctions: FSCTL_SET_REPARSE_POINT failed with " + win_error(GetLastError());
        }
    }
    if (failure) {
        // Takes back the plain folder, so that a failed attempt does not leave something that
        // looks like the link.
        RemoveDirectoryW(link.wstring().c_str());
        return failure;
    }
    if (!is_reparse_point(link)) return "a junction was made but is not listed as a reparse point";
    return std::nullopt;
}

std::optional<std::string> make_symlink(LinkKind kind, const std::filesystem::path& link, const std::filesystem::path& target) {
    // Lets an account without the symlink privilege create links when Windows is in developer
    // mode.
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    // Windows fixes the link's type at creation and does not take it from the target, which may be
    // missing.
    if (kind == LinkKind::FolderSymlink) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    const std::wstring to = full_path(target);
    std::string why;
    if (CreateSymbolicLinkW(link.wstring().c_str(), to.c_str(), flags)) {
        if (is_reparse_point(link)) return std::nullopt;
        why = "CreateSymbolicLinkW reported success and made no link";
    } else {
        why = "CreateSymbolicLinkW failed with " + win_error(GetLastError());
    }
    // Wine's own kind of link: a Unix symbolic link, shown as a reparse point
    // when it leads to a folder that exists.
    const auto unix_link = unix_path(link);
    const auto unix_target = unix_path(target);
    // On real Windows the first failure is final; the Unix attempt needs Wine and a Unix name for
    // both paths.
    if (!running_on_wine() || !unix_link || !unix_target) return why;
    if (!run_unix({"ln", "-s", *unix_target, *unix_link})) return why + "; ln -s failed too";
    if (is_reparse_point(link)) return std::nullopt;
    run_unix({"rm", "-f", *unix_link});  // Wine's DeleteFileW would remove the target instead
    return why + "; a Unix link, Wine's only kind, is not listed as a reparse point when it is " +
           (kind == LinkKind::FileSymlink ? "a link to a file (Wine shows a plain file)"
                                          : "dangling or a loop (Wine lists no such entry at all)");
}

}  // namespace

std::optional<std::string> make_link(LinkKind kind, const std::filesystem::path& link, const std::filesystem::path& target) {
    if (kind == LinkKind::Junction) return make_junction(link, target);
    return make_symlink(kind, link, target);
}

// The attributes are those of the link itself, not of its target. A path that cannot be read gives
// false, the same answer as a plain file.
bool is_reparse_point(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.wstring().c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool exists_as_entry(const std::filesystem::path& path) {
    if (GetFileAttributesW(path.wstring().c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    // A dangling link has no attributes to read under Wine, but is listed on Windows.
    WIN32_FIND_DATAW data;
    unique_find find(FindFirstFileExW(path.wstring().c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
    return static_cast<bool>(find);
}

// Reports nothing: failed deletions are ignored, and a caller that depends on the tree being gone
// has to check.
void remove_tree_unfollowed(const std::filesystem::path& path) {
    if (running_on_wine()) {
        if (const auto unix_name = unix_path(path)) {
            run_unix({"rm", "-rf", *unix_name});
            return;
        }
    }
    std::vector<std::wstring> pending{path.wstring()};
    // Each folder is recorded before its children are found, so the reverse order at the end
    // empties children before parents: a, a\b, a\b\c are removed as c, b, a.
    std::vector<std::wstring> folders;
    while (!pending.empty()) {
        const std::wstring folder = pending.back();
        pending.pop_back();
        folders.push_back(folder);
        WIN32_FIND_DATAW data;
        unique_find find(FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
        if (!find) continue;
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring child = folder + L"\\" + name;
            const DWORD attributes = data.dwFileAttributes;
            // DeleteFileW refuses read-only files, so the attribute is cleared first.
            if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            // Only real folders are walked. A link to a folder goes to RemoveDirectoryW and a link
            // to a file to DeleteFileW, which remove the link and leave its target alone.
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) pending.push_back(child);
            else if (attributes & FILE_ATTRIBUTE_DIRECTORY) RemoveDirectoryW(child.c_str());
            else DeleteFileW(child.c_str());
        } while (FindNextFileW(find.get(), &data));
    }
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) RemoveDirectoryW(it->c_str());
}

// Returns files only, in no sorted order, each path beginning with root. A folder that cannot be
// listed adds nothing, so a missing root gives an empty list.
std::vector<std::filesystem::path> plain_files_under(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> files;
    std::vector<std::filesystem::path> pending{root};
    while (!pending.empty()) {
        const auto folder = pending.back();
        pending.pop_back();
        WIN32_FIND_DATAW data;
        unique_find find(FindFirstFileExW((folder / L"*").wstring().c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                          nullptr, 0));
        if (!find) continue;
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L".." || (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) continue;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) pending.push_back(folder / name);
            else files.push_back(folder / name);
        } while (FindNextFileW(find.get(), &data));
    }
    return files;
}

}  // namespace quorlin::wintest
