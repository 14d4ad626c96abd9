#pragma once

// The registers of the real-FFT kernels (vec.h), under the names the passes
// and the recombination use: Vec4 is the 128-bit register in every build,
// Vec8 the 256-bit register of the AVX build, WideVec the build's widest, so
// that a pass or a recombination step is written once as a template over the
// register it runs on.

#include "FftBuild.h"

namespace VP_NS {
namespace fft {

using Vec4 = Vec<4>;
#if defined(__AVX__)
using Vec8 = Vec<8>;
#endif
using VP_NS::WideVec;

}  // namespace fft
}  // namespace VP_NS
