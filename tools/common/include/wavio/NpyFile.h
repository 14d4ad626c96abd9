#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace wavio {

// A two-dimensional float32 NumPy array (.npy, format 1.0, C order): what the
// feature tools write for training.
struct NpyMatrix
{
    std::size_t rows = 0;
    std::size_t columns = 0;
    std::vector<float> values; // rows x columns, row after row
};

// Writes the first rows x columns values. Throws std::runtime_error when the
// file cannot be written or values holds fewer.
void writeNpy(const std::string& path, const std::vector<float>& values, std::size_t rows, std::size_t columns);

// Reads a file written by writeNpy. Throws std::runtime_error for anything
// else.
NpyMatrix readNpy(const std::string& path);

} // namespace wavio
