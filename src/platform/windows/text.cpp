/*
 * Converts text between UTF-8 and UTF-16 and words Win32 and COM failures as UTF-8. The
 * conversions ask the API for the length first, then fill a buffer of that size. Bad input is
 * reported differently: to_wide returns nothing, decode_code_page throws, and wide_argument turns
 * to_wide's empty answer into a ComError.
 */
#include "platform/windows/text.h"

#include <climits>
#include <cstdio>
#include <iterator>
#include <stdexcept>

#include "platform/machine.h"

namespace quorlin::platform::win {

std::optional<std::wstring> to_wide(std::string_view text) {
    // The API rejects a zero length, so empty text is answered here and stays distinct from
    // nullopt.
    if (text.empty()) return std::wstring();
    // NUL is valid UTF-8 and would pass the conversion, so it is looked for separately; the size
    // must fit the API's int.
    if (text.find('\0') != std::string_view::npos || text.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    const int size = static_cast<int>(text.size());
    // With an explicit length no terminator is counted: the two bytes C3 A9 give needed = 1.
    const int needed = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (needed <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), needed) != needed)
        return std::nullopt;
    return wide;
}

std::string to_utf8(std::wstring_view text) {
    if (text.empty()) return std::string();
    if (text.size() > static_cast<std::size_t>(INT_MAX)) throw std::length_error("text too long to convert");
    const int size = static_cast<int>(text.size());
    const int needed = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) throw std::runtime_error("cannot convert text to UTF-8: " + system_message(::GetLastError()));
    std::string out(static_cast<std::size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), needed, nullptr, nullptr);
    return out;
}

std::string decode_code_page(const std::string& bytes, unsigned code_page) {
    if (bytes.empty()) return std::string();
    // CP_ACP only stands for the active code page; GetACP gives its real number for the message,
    // such as 1252.
    const unsigned shown = code_page == CP_ACP ? ::GetACP() : code_page;
    auto fail = [&](DWORD error) {
        return std::runtime_error("cannot decode " + std::to_string(bytes.size()) + " bytes in code page " +
                                  std::to_string(shown) + ": " + system_message(error));
    };
    // No call has failed yet, so there is no last error to read and a code is supplied.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) throw fail(ERROR_INVALID_PARAMETER);
    const int size = static_cast<int>(bytes.size());
    const int needed = ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (needed <= 0) throw fail(::GetLastError());
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    if (::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), needed) != needed)
        throw fail(::GetLastError());
    return to_utf8(wide);
}

std::string system_message(DWORD code) {
    wchar_t buffer[512];
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                          buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
    std::wstring_view text(buffer, length);
    // "Access is denied." with its line break becomes "Access is denied", ready to stand inside a
    // longer message.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.'))
        text.remove_suffix(1);
    // Also reached when FormatMessageW fails and length is 0, as for a code without a text.
    if (text.empty()) return "Unknown error";
    try {
        return to_utf8(text);
    } catch (const std::exception&) {
        return "Unknown error";
    }
}

std::string winerror_text(DWORD code, std::string_view path) {
    return "[WinError " + std::to_string(code) + "] " + system_message(code) + ": '" + std::string(path) + "'";
}

void throw_com_error(HRESULT hr, std::string_view operation) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(static_cast<DWORD>(hr)));
    throw ComError(static_cast<long>(hr), std::string(operation) + " failed: " +
                                              system_message(static_cast<DWORD>(hr)) + " (" + code + ")");
}

std::wstring wide_argument(std::string_view text, std::string_view operation) {
    auto wide = to_wide(text);
    // throw_com_error does not return, so wide holds a value below.
    if (!wide) throw_com_error(hresult::kInvalidArg, std::string(operation) + ": text is not valid UTF-8 or holds a NUL");
    return std::move(*wide);
}

}  // namespace quorlin::platform::win
