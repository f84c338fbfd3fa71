/*
 * Keeps registry values in one in-memory map whose index joins key path and value name in lower
 * case, so lookups ignore case while an entry keeps the key's spelling for listing subkeys. The
 * typed setters and getters pass through Set and Get, which take the lock themselves; a caller
 * already holding that non-recursive mutex would deadlock. Keys are not stored on their own, so
 * one vanishes once the last value at or below it is deleted.
 */
#include "platform/registry.h"

#include "platform/ascii_case.h"

namespace platform {

namespace {

// Leading and trailing backslashes do not name another key.
std::string_view TrimSeparators(std::string_view key) {
  while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  return key;
}

std::string ValueId(std::string_view key, std::string_view name) {
  return ToLowerAscii(TrimSeparators(key)) + '\\' + ToLowerAscii(name);
}

}  // namespace

Registry &Registry::Instance() {
  static Registry *registry = new Registry();
  return *registry;
}

void Registry::Set(std::string_view key, std::string_view name, Value value) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry &entry = values_[ValueId(key, name)];
  // A later write in another spelling changes the value but leaves the key as first written.
  if (entry.key.empty()) entry.key = TrimSeparators(key);
  entry.value = std::move(value);
}

std::optional<Registry::Value> Registry::Get(std::string_view key, std::string_view name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = values_.find(ValueId(key, name));
  if (it == values_.end()) return std::nullopt;
  return it->second.value;
}

void Registry::SetDword(std::string_view key, std::string_view name, uint32_t value) { Set(key, name, value); }

void Registry::SetString(std::string_view key, std::string_view name, std::string_view value) {
  Set(key, name, std::string(value));
}

std::optional<uint32_t> Registry::GetDword(std::string_view key, std::string_view name) const {
  const std::optional<Value> value = Get(key, name);
  if (!value || !std::holds_alternative<uint32_t>(*value)) return std::nullopt;
  return std::get<uint32_t>(*value);
}

std::optional<std::string> Registry::GetString(std::string_view key, std::string_view name) const {
  const std::optional<Value> value = Get(key, name);
  if (!value || !std::holds_alternative<std::string>(*value)) return std::nullopt;
  return std::get<std::string>(*value);
}

bool Registry::DeleteValue(std::string_view key, std::string_view name) {
  std::lock_guard<std::mutex> lock(mutex_);
  return values_.erase(ValueId(key, name)) > 0;
}

std::vector<std::string> Registry::SubKeyNames(std::string_view key) const {
  const std::string parent = ToLowerAscii(TrimSeparators(key));
  std::map<std::string, std::string> children;  // lower-case name -> first spelling
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto &[id, entry] : values_) {
    const std::string_view path = entry.key;
    std::string_view below;
    // An empty parent lists the top level. Otherwise the size test guards the index, and the
    // backslash test keeps parent AB from matching ABC\D.
    if (parent.empty()) {
      below = path;
    } else if (path.size() > parent.size() && path[parent.size()] == '\\' &&
               EqualsNoCase(path.substr(0, parent.size()), parent)) {
      below = path.substr(parent.size() + 1);
    } else {
      continue;
    }
    if (below.empty()) continue;
    const std::string_view child = below.substr(0, below.find('\\'));
    // Keys A\B and a\b\C yield a single child of A, because emplace ignores a name already
    // present.
    children.emplace(ToLowerAscii(child), std::string(child));
  }
  std::vector<std::string> names;
  names.reserve(children.size());
  for (auto &[lower, name] : children) names.push_back(std::move(name));
  return names;
}

void Registry::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  values_.clear();
}

}  // namespace platform
