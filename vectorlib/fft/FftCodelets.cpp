// The codelet tables through which the transforms reach the straight-line
// real and complex codelets, one per direction.  Orders 0 and 1 transform
// into themselves, so the inverse table holds the forward members there, and
// likewise for the complex members of one and two points.  The real members
// of order 5 and the complex ones below 16 points are reached by no order.

#include "FftComplexCodelets.h"
#include "FftRealCodelets.h"

#include "FftInternal.h"

#include <utility>

namespace VP_NS {
namespace {

// Members of order (or log2 of points) K in a direction's table; those of one
// and two values (real or complex) are their own inverses, so the inverse
// table holds the forward members there.
template <bool Inverse, int K>
constexpr FftCodeletTable& withMembers(FftCodeletTable& t)
{
    constexpr bool own = Inverse && K >= 2;
    if constexpr (K <= 5) {
        if constexpr (own) {
            t.realPlain[K] = fftRealInverseCodelet<K>;
            t.realScaled[K] = fftRealInverseCodeletScaled<K>;
        } else {
            t.realPlain[K] = fftRealForwardCodelet<K>;
            t.realScaled[K] = fftRealForwardCodeletScaled<K>;
        }
    }
    if constexpr (own) {
        t.complexPlain[K] = fftComplexInverseCodelet<K>;
        t.complexScaled[K] = fftComplexInverseCodeletScaled<K>;
    } else {
        t.complexPlain[K] = fftComplexForwardCodelet<K>;
        t.complexScaled[K] = fftComplexForwardCodeletScaled<K>;
    }
    return t;
}

template <bool Inverse, int... K>
constexpr FftCodeletTable makeTable(std::integer_sequence<int, K...>)
{
    FftCodeletTable t{};
    (withMembers<Inverse, K>(t), ...);
    return t;
}

template <bool Inverse>
constexpr FftCodeletTable makeTable()
{
    return makeTable<Inverse>(std::make_integer_sequence<int, kFftComplexCodelets>{});
}

constexpr FftCodeletTable kForwardCodelets = makeTable<false>();
constexpr FftCodeletTable kInverseCodelets = makeTable<true>();

}  // namespace

const FftCodeletTable& fftForwardCodeletTable()
{
    return kForwardCodelets;
}

const FftCodeletTable& fftInverseCodeletTable()
{
    return kInverseCodelets;
}

}  // namespace VP_NS
