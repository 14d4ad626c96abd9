// Float arrays of the model export: base64 text of little-endian float32
// values, split over any number of strings, or plain JSON numbers.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace fdeep::internal {

// Decodes standard or URL-safe base64 with optional '=' padding.
// Throws fdeep::error naming `what` on any other character or a bad length.
std::vector<unsigned char> decode_base64(std::string_view text, const std::string& what);

// Decodes one stored float array (array of base64 strings or of numbers).
std::vector<float> decode_floats(const nlohmann::json& value, const std::string& what);

}  // namespace fdeep::internal
