#pragma once
// Text between the seam (UTF-8) and Win32 (UTF-16), and the wording of
// failing HRESULTs. Standard C++ and Win32 only.

#include <optional>
#include <string>
#include <string_view>

#include "platform/hresult.h"
#include "platform/windows/raii.h"

namespace quorlin::platform::win {

// Strict: nothing when `text` is not valid UTF-8 or holds a NUL, since a NUL
// would silently cut a key, value or file name short on the Win32 side.
std::optional<std::wstring> to_wide(std::string_view text);

// Unpaired surrogates (possible in registry data) become U+FFFD.
std::string to_utf8(std::wstring_view text);

// Decodes `bytes` in `code_page`, refusing any byte that code page cannot map.
// Throws std::runtime_error naming the code page and the system's reason.
std::string decode_code_page(const std::string& bytes, unsigned code_page);

// The system's text for a Win32 error or HRESULT, without the line break.
std::string system_message(DWORD code);

// "[WinError 32] The process cannot access the file because it is being used
// by another process: 'C:\Temp\x.tmp'", the wording the log lines keep for a
// failing file operation; `path` is UTF-8, shown as it is.
std::string winerror_text(DWORD code, std::string_view path);

// Throws platform::ComError for a failing HRESULT: "<operation> failed: <text> (0x80004001)".
[[noreturn]] void throw_com_error(HRESULT hr, std::string_view operation);

inline void check(HRESULT hr, std::string_view operation) {
    if (FAILED(hr)) throw_com_error(hr, operation);
}

// An interface a call handed back. Some calls answer S_FALSE and no object
// (an index past the end, an unknown special folder): that is a failure too.
template <class T>
T* require(const com_ptr<T>& object, std::string_view operation) {
    if (!object) throw_com_error(hresult::kPointer, std::string(operation) + " returned no object");
    return object.get();
}

// UTF-8 text for a COM call; a NUL or invalid UTF-8 is E_INVALIDARG.
std::wstring wide_argument(std::string_view text, std::string_view operation);

}  // namespace quorlin::platform::win
