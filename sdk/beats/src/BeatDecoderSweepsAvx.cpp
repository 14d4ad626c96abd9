// The beat decoder's sweeps in 256-bit registers. This object alone is
// compiled for AVX; everything it defines lives in vexRUNGAvx.
#include "BeatDecoderSweeps.h"

namespace vexRUNGAvx {

template <int K>
void searchColumns(const float* g, const float* columns, int length, int width, float* best, int* at)
{
    vexRUNGSweeps::searchColumns<8, K>(g, columns, length, width, best, at);
}

template void searchColumns<1>(const float*, const float*, int, int, float*, int*);
template void searchColumns<2>(const float*, const float*, int, int, float*, int*);
template void searchColumns<3>(const float*, const float*, int, int, float*, int*);
template void searchColumns<4>(const float*, const float*, int, int, float*, int*);

void scaleTwice(const float* src, float* dst, int n, float a, float b)
{
    vexRUNGSweeps::scaleTwice<8>(src, dst, n, a, b);
}

} // namespace vexRUNGAvx
