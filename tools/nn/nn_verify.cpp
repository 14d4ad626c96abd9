// nn_verify <model.json> [epsilon] [generic|avx2]
// Loads a model export with verification on (its stored test cases are run)
// and reports the result; exit status 0 when every case passes.
#include <fdeep/fdeep.hpp>

#include "kernels.hpp"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

// Checks the arguments, optionally pins the kernel level, then lets the model loader do the
// verifying; bad usage, an unknown level or an unopenable file exits with 2, an exception with 1.
int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4) {
        std::cerr << "usage: nn_verify <model.json> [epsilon] [generic|avx2]\n";
        return 2;
    }
    try {
        // Arguments are positional, so choosing a kernel level requires giving epsilon too. Text
        // that is not a number makes stof throw, which ends in the catch below with status 1, not
        // 2.
        const float epsilon = argc >= 3 ? std::stof(argv[2]) : 1e-5f;
        if (argc == 4) {
            const std::string level = argv[3];
            if (level != "generic" && level != "avx2") {
                std::cerr << "unknown kernel level " << level << "\n";
                return 2;
            }
            // Must precede read_model, because the test cases run during the load.
            fdeep::internal::force_kernel_level(level == "avx2" ? fdeep::internal::kernel_level::avx2_fma
                                                                : fdeep::internal::kernel_level::generic);
        }
        std::ifstream in(argv[1], std::ios::binary);
        if (!in) {
            std::cerr << "cannot open " << argv[1] << "\n";
            return 2;
        }
        // A failed test case throws here, so the success line prints only after verification.
        const fdeep::model m = fdeep::read_model(in, true, fdeep::cout_logger, epsilon);
        std::cout << argv[1] << ": " << m.parameter_count() << " parameters, verified at " << epsilon << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << argv[1] << ": " << e.what() << "\n";
        return 1;
    }
}
