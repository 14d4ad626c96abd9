/*
 * Turns the weight arrays of a JSON model into floats. In decode_floats the first element decides
 * the form: numbers are converted one by one, while strings are joined into one text, passed
 * through decode_base64 and reassembled four bytes at a time. Both functions report bad input by
 * throwing an error that carries the caller's `what` label.
 */
#include "base64.hpp"

#include <fdeep/fdeep.hpp>

#include <array>
#include <cstdint>
#include <cstring>

namespace fdeep::internal {
namespace {

constexpr std::array<std::int8_t, 256> make_table()
{
    std::array<std::int8_t, 256> t{};
    // Minus one marks bytes outside the alphabet, so the decoder can reject them with one sign
    // test.
    for (auto& v : t)
        v = -1;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    t[static_cast<unsigned char>('-')] = 62;
    t[static_cast<unsigned char>('_')] = 63;
    return t;
}

constexpr auto kTable = make_table();

}  // namespace

std::vector<unsigned char> decode_base64(std::string_view text, const std::string& what)
{
    std::size_t len = text.size();
    std::size_t padding = 0;
    while (len > 0 && text[len - 1] == '=' && padding < 2) {
        --len;
        ++padding;
    }
    // A single leftover character carries 6 bits, too few for a byte. Padding may be absent, but
    // if present it must complete a group of four: "QQ==" passes, "QQ=" does not.
    if (len % 4 == 1 || (padding > 0 && (len + padding) % 4 != 0))
        throw error("fdeep: " + what + ": base64 text has an impossible length");
    std::vector<unsigned char> out;
    out.reserve(len / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < len; ++i) {
        const std::int8_t v = kTable[static_cast<unsigned char>(text[i])];
        if (v < 0)
            throw error("fdeep: " + what + ": invalid base64 character at position " + std::to_string(i));
        // acc is not cleared between bytes; used bits shift out at the top and the mask below
        // hides the rest.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<unsigned char>((acc >> bits) & 0xFFu));
        }
    }
    return out;
}

std::vector<float> decode_floats(const nlohmann::json& value, const std::string& what)
{
    if (!value.is_array())
        throw error("fdeep: " + what + ": expected an array of base64 strings or numbers");
    std::vector<float> out;
    if (value.empty())
        return out;
    if (value.front().is_number()) {
        out.reserve(value.size());
        for (const auto& v : value) {
            if (!v.is_number())
                throw error("fdeep: " + what + ": mixed numbers and other values");
            out.push_back(v.get<float>());
        }
        return out;
    }
    // Joining comes first, so a string may end in the middle of a base64 group or of a float.
    std::string joined;
    for (const auto& v : value) {
        if (!v.is_string())
            throw error("fdeep: " + what + ": expected base64 strings");
        joined += v.get_ref<const std::string&>();
    }
    const std::vector<unsigned char> bytes = decode_base64(joined, what);
    if (bytes.size() % 4 != 0)
        throw error("fdeep: " + what + ": byte count " + std::to_string(bytes.size()) +
                    " is not a multiple of 4");
    out.resize(bytes.size() / 4);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint32_t bitsLE = static_cast<std::uint32_t>(bytes[4 * i]) |
                                     (static_cast<std::uint32_t>(bytes[4 * i + 1]) << 8) |
                                     (static_cast<std::uint32_t>(bytes[4 * i + 2]) << 16) |
                                     (static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24);
        // Copying the bits avoids an aliasing violation; bytes 00 00 80 3F become 1.0f.
        std::memcpy(&out[i], &bitsLE, sizeof(float));
    }
    return out;
}

}  // namespace fdeep::internal
