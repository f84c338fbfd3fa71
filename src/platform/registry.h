// The registry stand-in: one process-wide store in memory. A key is a path of names separated by
// backslashes ("SYSTEM\\CurrentControlSet\\Enum\\PCI\\..."); each key holds named values, a 32-bit
// number or a text. Nothing is there until it is written, so every read of a fresh process finds
// its value absent. Keys and value names compare without case, as the registry's do.
// Thread-safe: one mutex guards the whole store.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

class Registry {
 public:
  // The process-wide store (never destroyed, so the detach can still use it).
  static Registry &Instance();

  void SetDword(std::string_view key, std::string_view name, uint32_t value);
  void SetString(std::string_view key, std::string_view name, std::string_view value);
  // Absent when the value was never written or holds the other type.
  std::optional<uint32_t> GetDword(std::string_view key, std::string_view name) const;
  std::optional<std::string> GetString(std::string_view key, std::string_view name) const;
  // False when there was no such value.
  bool DeleteValue(std::string_view key, std::string_view name);

  // The names of the direct subkeys of key (a key exists when it or a key below it holds a
  // value), in the order of their lower-case names, each once with its first spelling.
  std::vector<std::string> SubKeyNames(std::string_view key) const;

  void Clear();

 private:
  using Value = std::variant<uint32_t, std::string>;
  struct Entry {
    std::string key;  // as first written
    Value value;
  };
  void Set(std::string_view key, std::string_view name, Value value);
  std::optional<Value> Get(std::string_view key, std::string_view name) const;

  mutable std::mutex mutex_;
  std::map<std::string, Entry> values_;  // by lower-case "key\name"; guarded by mutex_
};

}  // namespace platform
