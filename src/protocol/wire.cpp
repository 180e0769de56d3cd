/*
 * Translates requests and replies between their structs and a line of JSON, in both directions.
 * Parsing builds a json::Value and then reads it member by member; the first member that does not
 * fit ends the parse with an error. Writing goes straight through JsonWriter, with no tree in
 * between. An optional member reads as empty both when it is missing and when it is null.
 */
#include "protocol/wire.hpp"

#include <limits>
#include <span>

#include "core/json.hpp"
#include "core/json_write.hpp"

namespace parlow {
namespace {

Result<std::optional<uint32_t>> protocol_number(const json::Value& value) {
    if (value.is_null()) {
        return std::optional<uint32_t>();
    }
    uint64_t number = PV_TRY(value.as<uint64_t>());
    // Checked before narrowing: 4294967296 cast to uint32_t would become 0 and pass for a number
    // the client had sent.
    if (number > std::numeric_limits<uint32_t>::max()) {
        return fail("protocol " + std::to_string(number) + " is out of range for a u32");
    }
    return std::optional<uint32_t>(static_cast<uint32_t>(number));
}

Result<std::optional<std::string>> token_text(const json::Value& value) {
    if (value.is_null()) {
        return std::optional<std::string>();
    }
    return std::optional<std::string>(PV_TRY(value.as<std::string>()));
}

Result<Request> request_from_array(std::span<const json::Value> items) {
    // The places stand for cmd, token and protocol. ["a"] gives only a command, and ["a", null, 1]
    // gives protocol 1 without a token, as null holds the token's place.
    if (items.empty() || items.size() > 3) {
        return fail("invalid length " + std::to_string(items.size()) +
                    ", expected struct Request with 1 to 3 elements");
    }
    Request request;
    request.cmd = PV_TRY(with_context(items[0].as<std::string>(), "element 0"));
    if (items.size() > 1) {
        request.token = PV_TRY(with_context(token_text(items[1]), "element 1"));
    }
    if (items.size() > 2) {
        request.protocol = PV_TRY(with_context(protocol_number(items[2]), "element 2"));
    }
    return request;
}

Result<Request> request_from_object(const json::Value& value) {
    Request request;
    // The command is the one member that must be there. Members other than these three are never
    // looked up, so they do not make a request fail.
    request.cmd = PV_TRY(value.required<std::string>("cmd"));
    if (const json::Value* token = value.find("token")) {
        request.token = PV_TRY(with_context(token_text(*token), "member \"token\""));
    }
    if (const json::Value* protocol = value.find("protocol")) {
        request.protocol = PV_TRY(with_context(protocol_number(*protocol), "member \"protocol\""));
    }
    return request;
}

std::string invalid_type(const json::Value& value, std::string_view expected) {
    return "invalid type: " + std::string(json::kind_name(value.kind())) + ", expected " +
           std::string(expected);
}

Result<std::optional<std::string>> text_member(const json::Value& reply, std::string_view key) {
    return reply.optional<std::string>(key, json::NullIs::Absent);
}

// Reads the number as a double and rounds it to a float; a missing member and a null both give
// nothing.
Result<std::optional<float>> float_member(const json::Value& value, std::string_view key) {
    auto number = PV_TRY(value.optional<double>(key, json::NullIs::Absent));
    return number ? std::optional<float>(static_cast<float>(*number)) : std::nullopt;
}

Result<float> required_float(const json::Value& value, std::string_view key) {
    auto number = PV_TRY(float_member(value, key));
    // A null ends up here too, so it is reported as a missing field.
    if (!number) {
        return fail("missing field `" + std::string(key) + "`");
    }
    return *number;
}

Result<Timings> read_timings(const json::Value& value) {
    if (!value.is_object()) {
        return fail(invalid_type(value, "struct Timings"));
    }
    Timings timings;
    timings.decode_ms = PV_TRY(required_float(value, "decode_ms"));
    timings.copy_ms = PV_TRY(float_member(value, "copy_ms"));
    timings.paste_ms = PV_TRY(float_member(value, "paste_ms"));
    timings.total_ms = PV_TRY(required_float(value, "total_ms"));
    return timings;
}

Result<Reply> read_reply(const json::Value& value) {
    if (!value.is_object()) {
        return fail(invalid_type(value, "struct Reply"));
    }
    Reply reply;
    // Read as an optional only to word the error for a missing member. Unlike the reply's optional
    // members, this call does not ask for null to count as absent.
    auto ok = PV_TRY(value.optional<bool>("ok"));
    if (!ok) {
        return fail("missing field `ok`");
    }
    reply.ok = *ok;
    reply.app = PV_TRY(text_member(value, "app"));
    if (auto protocol = PV_TRY(value.optional<uint64_t>("protocol", json::NullIs::Absent))) {
        // The same limit as in protocol_number; the member is named by hand because no
        // with_context wraps this failure.
        if (*protocol > std::numeric_limits<uint32_t>::max()) {
            return fail("member \"protocol\": " + std::to_string(*protocol) +
                        " is out of range for a u32");
        }
        reply.protocol = static_cast<uint32_t>(*protocol);
    }
    reply.phase = PV_TRY(text_member(value, "phase"));
    reply.seconds = PV_TRY(float_member(value, "seconds"));
    reply.text = PV_TRY(text_member(value, "text"));
    reply.error = PV_TRY(text_member(value, "error"));
    reply.device = PV_TRY(text_member(value, "device"));
    reply.config_revision =
        PV_TRY(value.optional<uint64_t>("config_revision", json::NullIs::Absent));
    reply.streaming = PV_TRY(value.optional<bool>("streaming", json::NullIs::Absent));
    // A null leaves the timings empty, as a missing member does; anything else that is not an
    // object fails in read_timings.
    if (const json::Value* timings = value.find("timings"); timings && !timings->is_null()) {
        reply.timings = PV_TRY(with_context(read_timings(*timings), "member \"timings\""));
    }
    reply.hotkey = PV_TRY(text_member(value, "hotkey"));
    reply.paste = PV_TRY(text_member(value, "paste"));
    reply.last_error = PV_TRY(text_member(value, "last_error"));
    reply.config_error = PV_TRY(text_member(value, "config_error"));
    return reply;
}

}  // namespace

std::string_view phase_name(Phase phase) {
    switch (phase) {
        case Phase::Idle:
            return "idle";
        case Phase::Recording:
            return "recording";
        case Phase::Decoding:
            return "decoding";
    }
    // Reached only by a value that is no enumerator, such as one made by a cast. As the switch has
    // no default, a compiler can warn when a new phase lacks its case.
    return "idle";
}

std::string request_line(std::string_view cmd, const std::optional<std::string>& token) {
    JsonWriter out;
    // The command "a" without a token gives {"cmd":"a","protocol":1}. Protocol comes before token
    // here, while the array form has them the other way round; that does no harm, since an
    // object's members are found by name.
    out.begin_object().key("cmd").string(cmd).key("protocol").unsigned_number(kProtocol);
    if (token) {
        out.key("token").string(*token);
    }
    out.end_object();
    return out.take() + "\n";
}

Result<Request> parse_request(std::string_view json_text) {
    json::Value value = PV_TRY(json::parse(json_text));
    // A failure here only means that the value is not an array, so it is dropped and the object
    // form is tried next.
    if (auto items = value.as<std::span<const json::Value>>()) {
        return request_from_array(*items);
    }
    if (!value.is_object()) {
        return fail("invalid type: " + std::string(json::kind_name(value.kind())) +
                    ", expected struct Request");
    }
    return request_from_object(value);
}

std::string reply_json(const Reply& reply) {
    JsonWriter out;
    out.begin_object();
    out.key("ok").boolean(reply.ok);
    // The order of the calls below is the order of the members in the output, so a new member has
    // to be placed with care. An empty optional writes neither key nor value.
    auto text = [&out](std::string_view name, const std::optional<std::string>& value) {
        if (value) {
            out.key(name).string(*value);
        }
    };
    text("app", reply.app);
    if (reply.protocol) {
        out.key("protocol").unsigned_number(*reply.protocol);
    }
    text("phase", reply.phase);
    if (reply.seconds) {
        out.key("seconds").f32(*reply.seconds);
    }
    text("device", reply.device);
    text("text", reply.text);
    text("hotkey", reply.hotkey);
    text("paste", reply.paste);
    if (reply.config_revision) {
        out.key("config_revision").unsigned_number(*reply.config_revision);
    }
    text("config_error", reply.config_error);
    text("last_error", reply.last_error);
    if (reply.streaming) {
        out.key("streaming").boolean(*reply.streaming);
    }
    if (const auto& timings = reply.timings) {
        // Within the timings an empty duration is written as null instead of being left out;
        // float_member reads both the same way.
        auto optional_ms = [&out](std::string_view name, std::optional<float> value) {
            out.key(name);
            value ? out.f32(*value) : out.null();
        };
        out.key("timings").begin_object();
        out.key("decode_ms").f32(timings->decode_ms);
        optional_ms("copy_ms", timings->copy_ms);
        optional_ms("paste_ms", timings->paste_ms);
        out.key("total_ms").f32(timings->total_ms);
        out.end_object();
    }
    text("error", reply.error);
    out.end_object();
    return out.take() + "\n";
}

Result<Reply> parse_reply(std::string_view line) {
    auto parsed = json::parse(line);
    if (!parsed) {
        return fail(std::move(parsed.error()).context("parse reply"));
    }
    return with_context(read_reply(*parsed), "parse reply");
}

}  // namespace parlow
