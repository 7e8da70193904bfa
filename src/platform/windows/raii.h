#pragma once
// Owners for the Win32 and COM resources of this backend. Each registry key,
// kernel handle, directory listing, interface pointer, BSTR, VARIANT and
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

namespace quorlin::platform::win {

// An open registry key (never one of the predefined root keys).
class unique_hkey {
public:
    unique_hkey() = default;
    explicit unique_hkey(HKEY key) noexcept : key_(key) {}
    ~unique_hkey() { reset(); }
    unique_hkey(unique_hkey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
    unique_hkey& operator=(unique_hkey&& other) noexcept {
        if (this != &other) {
            reset();
            key_ = std::exchange(other.key_, nullptr);
        }
        return *this;
    }
    unique_hkey(const unique_hkey&) = delete;
    unique_hkey& operator=(const unique_hkey&) = delete;

    HKEY get() const noexcept { return key_; }
    HKEY* put() noexcept {
        reset();
        return &key_;
    }
    void reset() noexcept {
        if (key_ != nullptr) ::RegCloseKey(std::exchange(key_, nullptr));
    }
    explicit operator bool() const noexcept { return key_ != nullptr; }

private:
    HKEY key_ = nullptr;
};

// A kernel object handle; both null and INVALID_HANDLE_VALUE mean "none".
class unique_handle {
public:
    unique_handle() = default;
    explicit unique_handle(HANDLE handle) noexcept : handle_(valid(handle) ? handle : nullptr) {}
    ~unique_handle() { reset(); }
    unique_handle(unique_handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    unique_handle& operator=(unique_handle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    unique_handle(const unique_handle&) = delete;
    unique_handle& operator=(const unique_handle&) = delete;

    HANDLE get() const noexcept { return handle_; }
    // Hands the handle to a new owner (the C runtime, say), which closes it.
    HANDLE release() noexcept { return std::exchange(handle_, nullptr); }
    void reset() noexcept {
        if (handle_ != nullptr) ::CloseHandle(std::exchange(handle_, nullptr));
    }
    explicit operator bool() const noexcept { return handle_ != nullptr; }

private:
    static bool valid(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    HANDLE handle_ = nullptr;
};

// A directory listing opened by FindFirstFileExW; FindClose is its only way out.
class unique_find {
public:
    unique_find() = default;
    explicit unique_find(HANDLE find) noexcept : find_(find == INVALID_HANDLE_VALUE ? nullptr : find) {}
    ~unique_find() { reset(); }
    unique_find(unique_find&& other) noexcept : find_(std::exchange(other.find_, nullptr)) {}
    unique_find& operator=(unique_find&& other) noexcept {
        if (this != &other) {
            reset();
            find_ = std::exchange(other.find_, nullptr);
        }
        return *this;
    }
    unique_find(const unique_find&) = delete;
    unique_find& operator=(const unique_find&) = delete;

    HANDLE get() const noexcept { return find_; }
    void reset() noexcept {
        if (find_ != nullptr) ::FindClose(std::exchange(find_, nullptr));
    }
    explicit operator bool() const noexcept { return find_ != nullptr; }

private:
    HANDLE find_ = nullptr;
};

// A counted reference to a COM interface.
template <class T>
class com_ptr {
public:
    com_ptr() = default;
    com_ptr(std::nullptr_t) noexcept {}
    // Takes over a reference the caller already owns (no AddRef).
    static com_ptr attach(T* raw) noexcept {
        com_ptr p;
        p.ptr_ = raw;
        return p;
    }
    // Shares an interface someone else owns (AddRef).
    static com_ptr share(T* raw) noexcept {
        if (raw != nullptr) raw->AddRef();
        return attach(raw);
    }
    com_ptr(const com_ptr& other) noexcept : ptr_(other.ptr_) {
        if (ptr_ != nullptr) ptr_->AddRef();
    }
    com_ptr(com_ptr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    com_ptr& operator=(com_ptr other) noexcept {
        std::swap(ptr_, other.ptr_);
        return *this;
    }
    ~com_ptr() { reset(); }

    void reset() noexcept {
        if (ptr_ != nullptr) std::exchange(ptr_, nullptr)->Release();
    }
    T* get() const noexcept { return ptr_; }
    T* operator->() const noexcept { return ptr_; }
    // For out-parameters: releases what is held, then hands out the slot.
    T** put() noexcept {
        reset();
        return &ptr_;
    }
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }

private:
    T* ptr_ = nullptr;
};

// A BSTR; a null BSTR reads as an absent text.
class bstr {
public:
    bstr() = default;
    explicit bstr(std::wstring_view text) {
        value_ = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (value_ == nullptr) throw std::bad_alloc();
    }
    ~bstr() { reset(); }
    bstr(bstr&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
    bstr& operator=(bstr&& other) noexcept {
        if (this != &other) {
            reset();
            value_ = std::exchange(other.value_, nullptr);
        }
        return *this;
    }
    bstr(const bstr&) = delete;
    bstr& operator=(const bstr&) = delete;

    BSTR get() const noexcept { return value_; }
    BSTR* put() noexcept {
        reset();
        return &value_;
    }
    void reset() noexcept {
        if (value_ != nullptr) ::SysFreeString(std::exchange(value_, nullptr));
    }
    // Hands the string to a new owner (a VARIANT, say).
    BSTR detach() noexcept { return std::exchange(value_, nullptr); }
    bool is_null() const noexcept { return value_ == nullptr; }
    std::wstring_view view() const noexcept {
        return value_ == nullptr ? std::wstring_view() : std::wstring_view(value_, ::SysStringLen(value_));
    }

private:
    BSTR value_ = nullptr;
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
        v.value_.bstrVal = owned.detach();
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

// A wide string the shell allocated with CoTaskMemAlloc.
class cotask_wstring {
public:
    cotask_wstring() = default;
    ~cotask_wstring() { ::CoTaskMemFree(value_); }
    cotask_wstring(const cotask_wstring&) = delete;
    cotask_wstring& operator=(const cotask_wstring&) = delete;
    PWSTR* put() noexcept {
        ::CoTaskMemFree(std::exchange(value_, nullptr));
        return &value_;
    }
    const wchar_t* get() const noexcept { return value_; }

private:
    PWSTR value_ = nullptr;
};

}  // namespace quorlin::platform::win
