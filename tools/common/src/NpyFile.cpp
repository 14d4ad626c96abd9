/*
 * Stores and loads a two-dimensional float matrix in the NumPy .npy 1.0 layout: a fixed preamble,
 * a text header describing the array, then the raw values. The writer and the reader share the
 * magic bytes and the preamble size, and the reader looks for the header fields exactly as the
 * writer spells them. Both copy the floats byte for byte, so they rely on a little-endian host to
 * agree with the '<f4' type named in the header.
 */
#include "wavio/NpyFile.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace wavio {

namespace {
constexpr unsigned char kMagic[8] = {0x93, 'N', 'U', 'M', 'P', 'Y', 1, 0};
constexpr std::size_t kPreamble = 10; // magic, version, header length
} // namespace

void writeNpy(const std::string& path, const std::vector<float>& values, std::size_t rows, std::size_t columns)
{
    if (values.size() < rows * columns)
        throw std::runtime_error("writeNpy: fewer values than rows x columns");
    // With 100 rows and 180 columns this text has 63 characters; preamble, text and newline make
    // 74, so 54 spaces bring the data to byte 128.
    std::string header = "{'descr': '<f4', 'fortran_order': False, 'shape': (" + std::to_string(rows) + ", "
                         + std::to_string(columns) + "), }";
    // Padded with spaces and ended by a newline so that the data starts on a
    // 64-byte boundary.
    header.append((64 - (kPreamble + header.size() + 1) % 64) % 64, ' ');
    header.push_back('\n');
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(kMagic), sizeof kMagic);
    const unsigned char length[2] = {static_cast<unsigned char>(header.size() & 0xff),
                                     static_cast<unsigned char>(header.size() >> 8)};
    out.write(reinterpret_cast<const char*>(length), sizeof length);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    out.write(reinterpret_cast<const char*>(values.data()),
              static_cast<std::streamsize>(rows * columns * sizeof(float)));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

NpyMatrix readNpy(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < kPreamble || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        throw std::runtime_error(path + ": not a version 1.0 .npy file");
    const std::size_t headerLength =
        static_cast<unsigned char>(bytes[8]) | static_cast<std::size_t>(static_cast<unsigned char>(bytes[9])) << 8;
    if (bytes.size() < kPreamble + headerLength)
        throw std::runtime_error(path + ": truncated header");
    const std::string header = bytes.substr(kPreamble, headerLength);
    const auto shape = header.find("'shape': (");
    if (header.find("'descr': '<f4'") == std::string::npos || header.find("'fortran_order': False") == std::string::npos
        || shape == std::string::npos)
        throw std::runtime_error(path + ": not a C-order float32 array");
    NpyMatrix matrix;
    // The offset 10 skips the searched text itself, up to the first number. A one-dimensional
    // shape such as (5,) yields only one number and is refused.
    if (std::sscanf(header.c_str() + shape + 10, "%zu, %zu", &matrix.rows, &matrix.columns) != 2)
        throw std::runtime_error(path + ": not a two-dimensional array");
    const std::size_t count = matrix.rows * matrix.columns;
    // The match must be exact, so trailing bytes are refused as well as missing ones.
    if (bytes.size() - kPreamble - headerLength != count * sizeof(float))
        throw std::runtime_error(path + ": data does not match the shape");
    matrix.values.resize(count);
    std::memcpy(matrix.values.data(), bytes.data() + kPreamble + headerLength, count * sizeof(float));
    return matrix;
}

} // namespace wavio
