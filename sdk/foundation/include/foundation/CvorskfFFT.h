#pragma once

// Real FFT objects. Each kernel level has its own class; objects are created
// and destroyed only through KernelTable::fftCreate / fftDestroy so that the
// class always matches the installed level. An object windows a frame of
// frameSize samples, zero-pads it to fftSize = frameSize x zeroPadFactor and
// returns the unscaled spectrum in the packed layout: X(0), X(N/2), then
// Re/Im of bins 1 .. N/2-1. The inverse returns fftSize times the signal.

class CvorskfFFT_If
{
public:
    enum WindowType
    {
        kRectangular = 0,
        kSine = 1,
        kHann = 2,
        kHamming = 3,
        kBlackman = 4,
        kTriangular = 5,
        kSquaredTriangular = 6,
        kCustom = 7,
    };

    virtual void forward(float* packedOut, const float* frame) = 0;
    virtual void inverse(float* frameOut, const float* packedIn) = 0;
    virtual int initEngine() = 0;
    virtual void releaseEngine() = 0;
    virtual void init();
    virtual ~CvorskfFFT_If();

    void setWindowType(int type);
    // Copies frameSize values; null clears the window.
    void setWindow(const float* values);

    int getFftSize() const { return fftSize; }
    int getFrameSize() const { return frameSize; }
    int getWindowType() const { return windowType; }
    const float* getWindow() const { return window; }

    // The smallest k with 2^k >= n (0 for n <= 1).
    static int getOrder(int n);

    CvorskfFFT_If(const CvorskfFFT_If&) = delete;
    CvorskfFFT_If& operator=(const CvorskfFFT_If&) = delete;

protected:
    CvorskfFFT_If(int fftSize, int frameSize, int windowType);

    // Allocates the scratch buffer and sets the engine up.
    virtual void allocateEngine() = 0;

    int fftSize;
    int frameSize;
    float* window = nullptr;
    float* scratch = nullptr;
    int windowType;
};

// The generic level's FFT class (plain C++ real FFT).
class CvorskfFFTGen final : public CvorskfFFT_If
{
public:
    CvorskfFFTGen(int fftSize, int frameSize, int windowType);
    ~CvorskfFFTGen() override;

    void forward(float* packedOut, const float* frame) override;
    void inverse(float* frameOut, const float* packedIn) override;
    int initEngine() override { return 0; }
    void releaseEngine() override {}

private:
    void allocateEngine() override;

    int* ip = nullptr;
    float* w = nullptr;
};

// Status codes shared by the foundation's older classes.
enum FoundationStatus
{
    kFoundationOk = 0,
    kFoundationAllocationFailed = 1000001,
    kFoundationInvalidParameter = 5000003,
};

// The largest transform the FFT kernels support.
constexpr int kMaxFftOrder = 29;

// Checks of fftCreate shared by every level: returns the FFT size, or 0 when
// the sizes are invalid (not powers of two, frame not a multiple of 4, or a
// product that overflows or exceeds 2^29 points).
int validatedFftSize(int frameSize, int zeroPadFactor);

// The processor-specific FFT classes: one template over the level's real-FFT
// build, so AVX, SSE4, SSE3 and SSE2 differ only in the build they call and
// the alignment of their engine buffers. Each tag gives a distinct class, so
// an object can only be destroyed through the table of the level that made it.
struct VpRealFftSpec;
struct FftBuildAvx;
struct FftBuildSse4;
struct FftBuildSse3;
struct FftBuildSse2;

template <class Build>
class CvorskfFFTSimd final : public CvorskfFFT_If
{
public:
    CvorskfFFTSimd(int fftSize, int frameSize, int windowType);
    ~CvorskfFFTSimd() override;

    void forward(float* packedOut, const float* frame) override;
    void inverse(float* frameOut, const float* packedIn) override;
    // 0, or the real-FFT kernels' status when the size query or the set-up failed.
    int initEngine() override;
    void releaseEngine() override;

    // False when the engine could not be set up; such an object is never
    // handed out by fftCreate.
    bool engineReady() const { return spec != nullptr; }

private:
    void allocateEngine() override;

    VpRealFftSpec* spec = nullptr;
    unsigned char* workBuffer = nullptr;
    unsigned char* initBuffer = nullptr;
    unsigned char* specMemory = nullptr;
};

using CvorskfFFTAVX = CvorskfFFTSimd<FftBuildAvx>;
using CvorskfFFTSSE4 = CvorskfFFTSimd<FftBuildSse4>;
using CvorskfFFTSSE3 = CvorskfFFTSimd<FftBuildSse3>;
using CvorskfFFTSSE2 = CvorskfFFTSimd<FftBuildSse2>;
