/*
 * Runs windowed real FFTs on frames that can be zero-padded to a longer transform. fftCreate
 * checks the sizes, constructs the object and calls init, which has to come before any transform
 * because it allocates the window and the work arrays. forward pads, windows and transforms inside
 * the output buffer, while inverse works in the object's scratch array and does not touch the
 * window. Because of that shared scratch, one object must not run two inverse calls at once.
 */
#include "foundation/CvorskfFFT.h"

#include "foundation/AlignedAllocator.h"
#include "foundation/KernelTable.h"
#include "foundation/RealDft.h"
#include "GenericKernels.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace {
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

bool isPowerOfTwo(int v) { return v > 0 && (v & (v - 1)) == 0; }
} // namespace

int validatedFftSize(int frameSize, int zeroPadFactor)
{
    // The frame size must be a power of two divisible by 4, so 4 and 512 pass while 2 and 12 fail.
    if (!(zeroPadFactor > 0 && frameSize > 0 && frameSize % 4 == 0 && isPowerOfTwo(frameSize)
          && isPowerOfTwo(zeroPadFactor)))
        return 0;
    // Widened before multiplying, so an oversized product reaches the limit check instead of
    // overflowing int. A frame of 512 with factor 2 gives 1024; 0 signals refusal.
    const long long size = static_cast<long long>(frameSize) * zeroPadFactor;
    if (size > (1LL << kMaxFftOrder))
        return 0;
    return static_cast<int>(size);
}

CvorskfFFT_If::CvorskfFFT_If(int fftSize_, int frameSize_, int windowType_)
    : fftSize(fftSize_), frameSize(frameSize_), windowType(windowType_)
{
}

CvorskfFFT_If::~CvorskfFFT_If()
{
    void* slot = window;
    KernelTable::freeFloats(&slot);
    window = nullptr;
}

// Kept out of the constructor because allocateEngine is implemented by the derived class, which a
// base constructor cannot reach. The window must exist before setWindowType fills it.
void CvorskfFFT_If::init()
{
    window = KernelTable::allocFloats(frameSize);
    allocateEngine();
    setWindowType(windowType);
}

// Finds the smallest k with 2^k >= n: 512 gives 9, 513 gives 10, and 1 or less gives 0.
int CvorskfFFT_If::getOrder(int n)
{
    int k = 0;
    while (k < 31 && (1LL << k) < n)
        ++k;
    return k;
}

// Null silences the window. forward skips the window while windowType is kRectangular, so values
// set here take effect only with other types.
void CvorskfFFT_If::setWindow(const float* values)
{
    if (values == nullptr)
        KernelTable::setZero(window, frameSize);
    else
        std::memcpy(window, values, sizeof(float) * static_cast<std::size_t>(frameSize));
}

void CvorskfFFT_If::setWindowType(int type)
{
    const int m = frameSize;
    float* wv = window;
    switch (type) {
    case kRectangular:
        for (int i = 0; i < m; ++i)
            wv[i] = 1.0f;
        break;
    case kSine:
        for (int i = 0; i < m; ++i)
            wv[i] = std::sin(static_cast<float>(i + 1) * kPi / static_cast<float>(m + 1));
        break;
    case kHann:
        // Shifting by one over m + 1 keeps both ends above zero: m = 4 gives about 0.345, 0.905,
        // 0.905, 0.345. The sine window does the same, whereas the Hamming and Blackman cases
        // divide by m - 1 and place their end values on the first and last sample.
        for (int i = 0; i < m; ++i)
            wv[i] = (1.0f - std::cos(static_cast<float>(i + 1) * kTwoPi / static_cast<float>(m + 1))) * 0.5f;
        break;
    case kHamming:
        for (int i = 0; i < m; ++i)
            wv[i] = 0.54f - 0.46f * std::cos(static_cast<float>(i) * kTwoPi / static_cast<float>(m - 1));
        break;
    case kBlackman:
        for (int i = 0; i < m; ++i) {
            const float a = 0.5f * std::cos(static_cast<float>(i) * kTwoPi / static_cast<float>(m - 1));
            const float b = 0.08f * std::cos(static_cast<float>(2 * i) * kTwoPi / static_cast<float>(m - 1));
            wv[i] = 0.42f - a + b;
        }
        break;
    case kTriangular:
    case kSquaredTriangular:
        if (m >= 2) {
            // Fills from both ends towards the middle. For m = 4, a is 1.5 and the window is 0,
            // 0.667, 0.667, 0; the squared form has 0.444 in the middle.
            const float a = static_cast<float>(m - 1) / 2.0f;
            for (int i = 0; i < m / 2; ++i) {
                float v = 1.0f - (a - static_cast<float>(i)) / a;
                if (type == kSquaredTriangular)
                    v = v * v;
                wv[i] = v;
                wv[m - 1 - i] = v;
            }
        }
        break;
    case kCustom:
        // A custom window stays zero, and forward yields zeros, until setWindow supplies values.
        KernelTable::setZero(wv, m);
        break;
    default:
        break;
    }
}

CvorskfFFTGen::CvorskfFFTGen(int fftSize_, int frameSize_, int windowType_)
    : CvorskfFFT_If(fftSize_, frameSize_, windowType_)
{
}

CvorskfFFTGen::~CvorskfFFTGen()
{
    freeAligned(ip);
    freeAligned(w);
    freeAligned(scratch);
}

void CvorskfFFTGen::allocateEngine()
{
    const auto n = static_cast<std::size_t>(fftSize);
    ip = static_cast<int*>(allocateAligned(sizeof(int) * static_cast<std::size_t>(realDftIpSize(fftSize)), 8));
    // w is handed over unfilled, so these two zeros are all the first realDft call has to start
    // from.
    ip[0] = 0;
    ip[1] = 0;
    w = static_cast<float*>(allocateAligned(sizeof(float) * static_cast<std::size_t>(realDftWSize(fftSize)), 8));
    scratch = static_cast<float*>(allocateAligned(sizeof(float) * n, 8));
}

// packedOut must have room for fftSize floats, not just frameSize. It may overlap frame, so the
// frame is moved before the tail is cleared, since input could lie in that tail.
void CvorskfFFTGen::forward(float* packedOut, const float* frame)
{
    if (packedOut != frame)
        std::memmove(packedOut, frame, sizeof(float) * static_cast<std::size_t>(frameSize));
    KernelTable::setZero(packedOut + frameSize, fftSize - frameSize);
    if (windowType != kRectangular)
        KernelTable::multiply(packedOut, window, frameSize);
    realDft(fftSize, +1, packedOut, ip, w);
}

void CvorskfFFTGen::inverse(float* frameOut, const float* packedIn)
{
    // realDft overwrites its array, so a copy keeps packedIn intact. Only the first frameSize
    // samples go back; the padded tail is dropped.
    std::memcpy(scratch, packedIn, sizeof(float) * static_cast<std::size_t>(fftSize));
    realDft(fftSize, -1, scratch, ip, w);
    std::memcpy(frameOut, scratch, sizeof(float) * static_cast<std::size_t>(frameSize));
    KernelTable::multiplyScalar(frameOut, 2.0f, frameSize);
}

namespace generic {

int fftCreate(CvorskfFFT_If** out, int frameSize, int zeroPadFactor, int windowType)
{
    *out = nullptr;
    const int fftSize = validatedFftSize(frameSize, zeroPadFactor);
    if (fftSize == 0)
        return kFoundationInvalidParameter;
    // A partly built object is destroyed before std::bad_alloc propagates.
    std::unique_ptr<CvorskfFFTGen> fft(new CvorskfFFTGen(fftSize, frameSize, windowType));
    fft->init();
    *out = fft.release();
    return kFoundationOk;
}

int fftDestroy(CvorskfFFT_If** slot)
{
    // The cast yields null for an empty slot as well as for an object of another class; either way
    // the slot is left as it was.
    auto* fft = dynamic_cast<CvorskfFFTGen*>(*slot);
    if (fft == nullptr)
        return kFoundationInvalidParameter;
    delete fft;
    *slot = nullptr;
    return kFoundationOk;
}

} // namespace generic
