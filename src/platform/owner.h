#pragma once
// One owner for every kind of system resource the backends hold: a handle, a
// descriptor, a registry key, an interface pointer. Each kind is described by
// a traits type, and the owner releases what it holds exactly once:
//
//   struct Traits {
//       using type = ...;                    // the raw resource
//       static constexpr type none() ...;    // what "nothing held" looks like
//       static bool holds(type) ...;         // false for every form of "none"
//       static void close(type) ...;         // releases one that is held
//       static type copy(type) ...;          // optional: a shared reference
//   };
//
// Move-only unless the traits can copy (COM's AddRef). Standard C++ only.

#include <type_traits>
#include <utility>

namespace quorlin::platform {

template <class Traits>
class owner {
public:
    using type = typename Traits::type;

    owner() = default;
    // Takes over a resource the caller already owns; a "none" value of any
    // form (INVALID_HANDLE_VALUE beside null, say) is held as nothing.
    explicit owner(type value) noexcept : value_(Traits::holds(value) ? value : Traits::none()) {}
    ~owner() { reset(); }

    owner(owner&& other) noexcept : value_(std::exchange(other.value_, Traits::none())) {}
    owner& operator=(owner&& other) noexcept {
        if (this != &other) {
            reset();
            value_ = std::exchange(other.value_, Traits::none());
        }
        return *this;
    }
    owner(const owner& other) noexcept
        requires requires(type v) { Traits::copy(v); }
        : value_(Traits::holds(other.value_) ? Traits::copy(other.value_) : Traits::none()) {}
    owner& operator=(const owner& other) noexcept
        requires requires(type v) { Traits::copy(v); }
    {
        owner copied(other);
        std::swap(value_, copied.value_);
        return *this;
    }

    static owner attach(type value) noexcept { return owner(value); }
    // Shares a resource someone else owns, for kinds that count references.
    static owner share(type value) noexcept
        requires requires(type v) { Traits::copy(v); }
    {
        return owner(Traits::holds(value) ? Traits::copy(value) : Traits::none());
    }

    type get() const noexcept { return value_; }
    // For out-parameters: releases what is held, then hands out the slot.
    type* put() noexcept {
        reset();
        return &value_;
    }
    // Hands the resource to a new owner (the C runtime, a VARIANT), which
    // releases it from then on.
    type release() noexcept { return std::exchange(value_, Traits::none()); }
    void reset() noexcept {
        if (Traits::holds(value_)) Traits::close(std::exchange(value_, Traits::none()));
        value_ = Traits::none();
    }
    explicit operator bool() const noexcept { return Traits::holds(value_); }

    auto operator->() const noexcept
        requires std::is_pointer_v<type>
    {
        return value_;
    }

private:
    type value_ = Traits::none();
};

}  // namespace quorlin::platform
