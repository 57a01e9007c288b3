// Library-wide settings (pixel limit, memory threshold, temporary folder, LZW
// hooks). A program sets them at start-up, before any image is read or
// written; any thread may read them at any time. Reads and writes are atomic,
// so a test that changes one for a while (TLXSettingScope) does not race with
// the threads of a batch run.
#pragma once

#include <atomic>
#include <concepts>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

template <typename T>
class TLXSetting {
  static_assert(std::is_trivially_copyable_v<T>, "TLXSetting<T> holds trivially copyable values");

 public:
  constexpr explicit TLXSetting(T value) noexcept : value_(value) {}
  TLXSetting(const TLXSetting&) = delete;
  TLXSetting& operator=(const TLXSetting&) = delete;

  T Get() const noexcept { return value_.load(std::memory_order_acquire); }
  void Set(T value) noexcept { value_.store(value, std::memory_order_release); }
  T Exchange(T value) noexcept { return value_.exchange(value, std::memory_order_acq_rel); }

  TLXSetting& operator=(T value) noexcept {
    Set(value);
    return *this;
  }
  // Pointers convert as they are. A number converts to its own type only, so
  // that mixing it with another type (a conditional with a literal, a narrower
  // variable) is a compile error instead of a silent narrowing.
  operator T() const noexcept
    requires(!std::is_arithmetic_v<T>)
  {
    return Get();
  }
  template <std::same_as<T> U>
    requires std::is_arithmetic_v<T>
  operator U() const noexcept {
    return Get();
  }

 private:
  std::atomic<T> value_;
};

// A string setting: the same interface, guarded by a mutex.
template <>
class TLXSetting<std::string> {
 public:
  explicit TLXSetting(std::string value = {}) : value_(std::move(value)) {}
  TLXSetting(const TLXSetting&) = delete;
  TLXSetting& operator=(const TLXSetting&) = delete;

  std::string Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }
  void Set(std::string value) { Exchange(std::move(value)); }
  std::string Exchange(std::string value) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_.swap(value);
    return value;
  }

  TLXSetting& operator=(std::string value) {
    Set(std::move(value));
    return *this;
  }
  operator std::string() const { return Get(); }

 private:
  mutable std::mutex mutex_;
  std::string value_;
};

// Gives a setting another value for a scope (or lets code in the scope change
// it) and puts the previous value back when the scope ends (tests, one-off jobs).
template <typename T>
class TLXSettingScope {
 public:
  explicit TLXSettingScope(TLXSetting<T>& setting) : setting_(setting), saved_(setting.Get()) {}
  TLXSettingScope(TLXSetting<T>& setting, std::type_identity_t<T> value)
      : setting_(setting), saved_(setting.Exchange(std::move(value))) {}
  ~TLXSettingScope() { setting_.Set(std::move(saved_)); }
  TLXSettingScope(const TLXSettingScope&) = delete;
  TLXSettingScope& operator=(const TLXSettingScope&) = delete;

 private:
  TLXSetting<T>& setting_;
  T saved_;
};
