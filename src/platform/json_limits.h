#pragma once
// Reading JSON that came from a file or a peer: a document nested deeper than
// any of ours would be is refused while it is read, before it can exhaust
// the stack of whoever walks, writes or frees it. Every JSON the program
// reads goes through here.

#include <istream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorlin::platform {

inline constexpr int kMaxJsonDepth = 500;

// Parses `text`; throws nlohmann::json::parse_error on invalid JSON and
// std::runtime_error on a document nested more than kMaxJsonDepth deep.
template <class Input>
nlohmann::ordered_json parse_json_limited(Input&& input) {
    return nlohmann::ordered_json::parse(std::forward<Input>(input), [](int depth, nlohmann::ordered_json::parse_event_t,
                                                                         nlohmann::ordered_json&) {
        if (depth > kMaxJsonDepth)
            throw std::runtime_error("JSON nested more than " + std::to_string(kMaxJsonDepth) + " levels deep");
        return true;
    });
}

}  // namespace quorlin::platform
