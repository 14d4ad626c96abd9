/*
 * Loads test fixtures as text and gives kernel levels readable names in test output.
 */
#pragma once

#include <fdeep/fdeep.hpp>

#include "kernels.hpp"

#include <ostream>
#include <fstream>
#include <sstream>
#include <string>

namespace nn_test {

inline std::string read_text(const std::string& path)
{
    // Binary mode keeps line endings unchanged, so the text can be compared byte for byte with the
    // embedded copy.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string fixture(const std::string& name) { return read_text(std::string(NN_FIXTURES_DIR) + "/" + name); }

}  // namespace nn_test

namespace fdeep::internal {
// Names of kernel levels in test output.
inline void PrintTo(kernel_level level, std::ostream* os)
{
    *os << (level == kernel_level::generic ? "generic" : "avx2-fma");
}
}  // namespace fdeep::internal
