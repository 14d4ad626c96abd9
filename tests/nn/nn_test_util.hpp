#pragma once

#include <fdeep/fdeep.hpp>

#include <fstream>
#include <sstream>
#include <string>

namespace nn_test {

inline std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string fixture(const std::string& name) { return read_text(std::string(NN_FIXTURES_DIR) + "/" + name); }

}  // namespace nn_test
