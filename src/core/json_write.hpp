#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace parlow {

// Writes compact JSON in exactly the order the caller gives, for texts whose
// bytes are fixed (protocol replies, request bodies, report lines).
class JsonWriter {
  public:
    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    JsonWriter& key(std::string_view name);

    JsonWriter& string(std::string_view text);
    JsonWriter& boolean(bool value);
    JsonWriter& null();
    JsonWriter& unsigned_number(uint64_t value);
    JsonWriter& signed_number(int64_t value);
    // The shortest text that reads back as the same 32-bit float; NaN and
    // infinities, which JSON cannot hold, are written as null.
    JsonWriter& f32(float value);
    JsonWriter& f64(double value);

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

  private:
    void separate();

    std::string out_;
    bool need_comma_ = false;
};

// The text as a JSON string literal, quotes included.
std::string json_quote(std::string_view text);

// Shortest round-trip text of a float, with ".0" on whole numbers ("20.0").
std::string format_f32(float value);
std::string format_f64(double value);

}  // namespace parlow
