// The codelet tables through which the transforms reach the straight-line
// real and complex codelets, one per direction.  Orders 0 and 1 transform
// into themselves, so the inverse table holds the forward members there, and
// likewise for the complex members of one and two points.  The real entries
// of order 5 are reached by no order and stay empty.

#include "FftComplexCodelets.h"
#include "FftRealCodelets.h"

#include "FftInternal.h"

#include <utility>

namespace VP_NS {
namespace {

template <int... K>
constexpr FftCodeletTable makeTable(bool inverse, std::integer_sequence<int, K...>)
{
    FftCodeletTable t{};
    t.realPlain[0] = fftRealForwardCodelet<0>;
    t.realPlain[1] = fftRealForwardCodelet<1>;
    t.realScaled[0] = fftRealForwardCodeletScaled<0>;
    t.realScaled[1] = fftRealForwardCodeletScaled<1>;
    if (inverse) {
        t.realPlain[2] = fftRealInverseCodelet<2>;
        t.realPlain[3] = fftRealInverseCodelet<3>;
        t.realPlain[4] = fftRealInverseCodelet<4>;
        t.realScaled[2] = fftRealInverseCodeletScaled<2>;
        t.realScaled[3] = fftRealInverseCodeletScaled<3>;
        t.realScaled[4] = fftRealInverseCodeletScaled<4>;
        ((t.complexPlain[K] = K < 2 ? fftComplexForwardCodelet<K> : fftComplexInverseCodelet<K>), ...);
        ((t.complexScaled[K] = K < 2 ? fftComplexForwardCodeletScaled<K> : fftComplexInverseCodeletScaled<K>),
         ...);
    } else {
        t.realPlain[2] = fftRealForwardCodelet<2>;
        t.realPlain[3] = fftRealForwardCodelet<3>;
        t.realPlain[4] = fftRealForwardCodelet<4>;
        t.realScaled[2] = fftRealForwardCodeletScaled<2>;
        t.realScaled[3] = fftRealForwardCodeletScaled<3>;
        t.realScaled[4] = fftRealForwardCodeletScaled<4>;
        ((t.complexPlain[K] = fftComplexForwardCodelet<K>), ...);
        ((t.complexScaled[K] = fftComplexForwardCodeletScaled<K>), ...);
    }
    return t;
}

}  // namespace

const FftCodeletTable fftForwardCodeletTable =
    makeTable(false, std::make_integer_sequence<int, kFftComplexCodelets>{});
const FftCodeletTable fftInverseCodeletTable =
    makeTable(true, std::make_integer_sequence<int, kFftComplexCodelets>{});

}  // namespace VP_NS
