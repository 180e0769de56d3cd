#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"

namespace parlow::cli {

// One parsed argument value, already converted to its declared type.
using Value = std::variant<bool, int32_t, uint64_t, float, std::string, std::vector<std::string>>;

// The parsed values of the chosen command, by argument identifier. Options
// with a default always have a value; optional ones that were not given have none.
class Args {
  public:
    void set(std::string id, Value value) { values_[std::move(id)] = std::move(value); }

    bool has(std::string_view id) const { return values_.find(id) != values_.end(); }
    std::optional<std::string> text(std::string_view id) const { return get<std::string>(id); }
    bool flag(std::string_view id) const { return get<bool>(id).value_or(false); }
    int32_t i32(std::string_view id) const { return get<int32_t>(id).value_or(0); }
    uint64_t u64(std::string_view id) const { return get<uint64_t>(id).value_or(0); }
    float f32(std::string_view id) const { return get<float>(id).value_or(0.0f); }
    std::vector<std::string> list(std::string_view id) const {
        return get<std::vector<std::string>>(id).value_or(std::vector<std::string>{});
    }

  private:
    template <class T>
    std::optional<T> get(std::string_view id) const {
        auto it = values_.find(id);
        if (it == values_.end()) {
            return std::nullopt;
        }
        if (const T* value = std::get_if<T>(&it->second)) {
            return *value;
        }
        return std::nullopt;
    }

    std::map<std::string, Value, std::less<>> values_;
};

// A command handler: prints its own output, returns a failure to end with status 1.
using Handler = Result<void> (*)(const Args&);

}  // namespace parlow::cli
