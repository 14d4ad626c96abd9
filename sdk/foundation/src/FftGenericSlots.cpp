#include "GenericKernels.h"

// Placeholder until the real FFT classes exist: creation fails with the
// foundation's invalid-parameter status and leaves no object behind.
namespace generic {
int fftCreate(CvorskfFFT_If** out, int, int, int)
{
    if (out != nullptr)
        *out = nullptr;
    return 5000003;
}

int fftDestroy(CvorskfFFT_If** slot)
{
    if (slot != nullptr)
        *slot = nullptr;
    return 0;
}
} // namespace generic
