// The codelet tables through which the transforms reach the straight-line
// real and complex codelets.

#include "FftBuild.h"

#include "FftInternal.h"

namespace VP_NS {

const FftCodeletTable fftForwardCodeletTable = {};
const FftCodeletTable fftInverseCodeletTable = {};

}  // namespace VP_NS
