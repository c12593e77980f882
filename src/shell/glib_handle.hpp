#pragma once
// Ownership of GLib references, like a unique_ptr: a Handle holds one reference (or
// one allocation) and gives it back with its release function when it goes away.
//
// A handle is built from a pointer the caller already owns ("transfer full" in the
// GLib documentation), or with ref() from a borrowed one ("transfer none"), for the
// types that count references. A pointer whose ownership a GLib call takes over
// ("transfer full" parameters) is passed with release().

#include <glib-object.h>

#include <type_traits>
#include <utility>

namespace vpm::shell {

template <typename T, auto Release, auto Ref = nullptr>
class Handle {
 public:
  static constexpr bool kCounted = !std::is_null_pointer_v<decltype(Ref)>;

  Handle() noexcept = default;
  explicit Handle(T* owned) noexcept : ptr_(owned) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.ptr_, nullptr));
    return *this;
  }
  ~Handle() { reset(); }

  static Handle ref(T* borrowed) noexcept {
    static_assert(kCounted, "the type has no reference count to take");
    if (borrowed != nullptr) Ref(borrowed);
    return Handle(borrowed);
  }

  T* get() const noexcept { return ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }

  // Hands the reference to the caller, who must give it back.
  [[nodiscard]] T* release() noexcept { return std::exchange(ptr_, nullptr); }

  void reset(T* owned = nullptr) noexcept {
    if (T* old = std::exchange(ptr_, owned); old != nullptr) Release(old);
  }

 private:
  T* ptr_ = nullptr;
};

// Any GObject type: WebKitWebContext, WebKitURISchemeResponse, JSCValue, …
template <typename T>
using ObjectHandle = Handle<T, g_object_unref, g_object_ref>;
using BytesHandle = Handle<GBytes, g_bytes_unref, g_bytes_ref>;
using UriHandle = Handle<GUri, g_uri_unref, g_uri_ref>;
// A string GLib allocated for the caller (g_build_filename, jsc_value_to_string, …).
using StringHandle = Handle<char, g_free>;

}  // namespace vpm::shell
