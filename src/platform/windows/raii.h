#pragma once
// Owners for the Win32 and COM resources of this backend, each the one owner
// template of platform/owner.h with the traits of its kind (a VARIANT, a
// structure rather than a handle, has its own). Each registry key, kernel
// handle, directory listing, interface pointer, BSTR, VARIANT and
// shell-allocated string is released by exactly one destructor, so no call
// site closes anything by hand.
// Standard C++ and Win32 only.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <cstddef>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "platform/owner.h"

namespace quorlin::platform::win {

// A resource whose only "none" is null, released by `Close`.
template <class T, auto Close>
struct null_none_traits {
    using type = T;
    static constexpr T none() noexcept { return nullptr; }
    static bool holds(T value) noexcept { return value != nullptr; }
    static void close(T value) noexcept { Close(value); }
};

// A handle for which INVALID_HANDLE_VALUE means "none" as well as null.
template <auto Close>
struct handle_like_traits : null_none_traits<HANDLE, Close> {
    static bool holds(HANDLE value) noexcept { return value != nullptr && value != INVALID_HANDLE_VALUE; }
};

// An open registry key (never one of the predefined root keys).
using unique_hkey = owner<null_none_traits<HKEY, ::RegCloseKey>>;
// A kernel object handle.
using unique_handle = owner<handle_like_traits<::CloseHandle>>;
// A directory listing opened by FindFirstFileExW; FindClose is its only way out.
using unique_find = owner<handle_like_traits<::FindClose>>;

// A counted reference to a COM interface: copies AddRef, `attach` takes over
// a reference the caller owns, `share` adds one to someone else's.
template <class T>
struct com_traits {
    using type = T*;
    static constexpr T* none() noexcept { return nullptr; }
    static bool holds(T* object) noexcept { return object != nullptr; }
    static void close(T* object) noexcept { object->Release(); }
    static T* copy(T* object) noexcept {
        object->AddRef();
        return object;
    }
};
template <class T>
using com_ptr = owner<com_traits<T>>;

// The slot of an out-parameter typed void** (CoCreateInstance, QueryInterface).
template <class T>
void** put_void(com_ptr<T>& object) noexcept {
    return reinterpret_cast<void**>(object.put());
}

// A wide string the shell allocated with CoTaskMemAlloc.
using cotask_wstring = owner<null_none_traits<PWSTR, ::CoTaskMemFree>>;

// A BSTR; a null BSTR reads as an absent text.
class bstr : public owner<null_none_traits<BSTR, ::SysFreeString>> {
public:
    bstr() = default;
    explicit bstr(std::wstring_view text) : owner(::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {
        if (!*this) throw std::bad_alloc();
    }
    bool is_null() const noexcept { return get() == nullptr; }
    std::wstring_view view() const noexcept {
        return get() == nullptr ? std::wstring_view() : std::wstring_view(get(), ::SysStringLen(get()));
    }
};

// A VARIANT cleared on destruction (which frees its BSTR or releases its interface).
class variant {
public:
    variant() noexcept { ::VariantInit(&value_); }
    ~variant() { ::VariantClear(&value_); }
    variant(const variant&) = delete;
    variant& operator=(const variant&) = delete;

    static variant from_long(LONG number) {
        variant v;
        v.value_.vt = VT_I4;
        v.value_.lVal = number;
        return v;
    }
    static variant from_text(std::wstring_view text) {
        bstr owned(text);
        variant v;
        v.value_.vt = VT_BSTR;
        v.value_.bstrVal = owned.release();
        return v;
    }
    static variant from_dispatch(IDispatch* object) noexcept {
        variant v;
        v.value_.vt = VT_DISPATCH;
        v.value_.pdispVal = object;
        if (object != nullptr) object->AddRef();
        return v;
    }

    // COM methods take VARIANT by value as a borrowed copy; ownership stays here.
    const VARIANT& get() const noexcept { return value_; }

    variant(variant&& other) noexcept {
        value_ = other.value_;
        ::VariantInit(&other.value_);
    }

private:
    VARIANT value_;
};

}  // namespace quorlin::platform::win
