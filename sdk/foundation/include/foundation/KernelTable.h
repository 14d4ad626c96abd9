#pragma once

// The process-wide table of vector kernels. All bulk float arithmetic, float
// buffer allocation and FFT creation of the foundation and the engines go
// through these slots; initKernelTable fills them once per process with the
// best level the processor supports.

class CvorskfFFT_If;

struct KernelTable
{
    static float* (*allocFloats)(int count);                                          // 0
    static void (*freeFloats)(void** slot);                                           // 1
    static void (*setZero)(float* dst, int n);                                        // 2
    static void (*maxWithIndex)(const float* src, float* maxOut, int* indexOut, int n); // 3
    static void (*minWithIndex)(const float* src, float* minOut, int* indexOut, int n); // 4
    static void (*mean)(const float* src, float* out, int n);                         // 5
    static void (*stdDev)(const float* src, float* out, int n);                       // 6
    static void (*rms)(const float* src, float* out, int n);                          // 7
    static void (*maxEvery)(float* dst, const float* src, int n);                     // 8
    static void (*add)(float* dst, const float* src, int n);                          // 9
    static void (*addScalar)(float* dst, float value, int n);                         // 10
    static void (*subtract)(float* dst, const float* src, int n);                     // 11
    static void (*multiply)(float* dst, const float* src, int n);                     // 12
    static void (*multiplyScalar)(float* dst, float value, int n);                    // 13
    static void (*divide)(float* dst, const float* src, int n);                       // 14
    static void (*addProduct)(float* dst, const float* a, const float* b, int n);     // 15
    static void (*abs)(float* dst, int n);                                            // 16
    static void (*exp)(float* dst, int n);                                            // 17
    static void (*sqrt)(float* dst, int n);                                           // 18
    static void (*lnWithFloor)(float* dst, float level, float value, int n);          // 19
    static void (*dotProduct)(const float* a, const float* b, float* out, int n);     // 20
    static void (*thresholdBelow)(float* dst, float level, float value, int n);       // 21
    static void (*thresholdAbove)(float* dst, float level, float value, int n);       // 22
    static void (*packFromSplit)(float* packed, const float* re, const float* im, int fftSize); // 23
    static void (*unpackToSplit)(float* re, float* im, const float* packed, int fftSize);       // 24
    static void (*complexAdd)(float* dst, const float* src, int numComplex);          // 25
    static void (*packedMultiply)(float* dst, const float* src, int numPairs);        // 26
    static void (*noOperation)();                                                     // 27
    static void (*packedPhase)(float* dst, const float* packed, int numPairs);        // 28
    static void (*packedMultiplyAdd)(float* dst, const float* a, const float* b, int numPairs); // 29
    static void (*packedMagnitude)(float* dst, const float* packed, int numPairs);    // 30
    static void (*packedConjugate)(float* packed, int numFloats);                     // 31
    static void (*wrapPhase)(float* dst, const float* src, int n);                    // 32
    static void (*sinCos)(float* sinOut, float* cosOut, const float* src, int n);     // 33
    static int (*realIndex)(int i);                                                   // 34
    static int (*imagIndex)(int i);                                                   // 35
    static int (*fftCreate)(CvorskfFFT_If** out, int frameSize, int zeroPadFactor, int windowType); // 36
    static int (*fftDestroy)(CvorskfFFT_If** slot);                                   // 37
};

// -1 until the table is first set up; then 0 generic, 3 SSE2, 4 SSE3,
// 5 SSE4.2 or 6 AVX.
extern int kernelLevel;

// Sets the table up, or lowers its level. A negative cap means no cap; a later
// call never raises the level.
void initKernelTable(int iMaxLevel);

// Writes slots 0 to 33, 36 and 37 with the generic kernels; returns 0.
int installGenericKernels();

// Write the same slots with a processor-specific level's kernels and return
// its number: 6 AVX, 5 SSE4.2, 4 SSE3, 3 SSE2 (the SSE3 kernels).
int installAvxKernels();
int installSse4Kernels();
int installSse3Kernels();
int installSse2Kernels();

// What level selection needs to know of the processor.
struct ProcessorFeatures
{
    unsigned leaf1Ecx = 0;           // cpuid leaf 1, ECX
    unsigned leaf1Edx = 0;           // cpuid leaf 1, EDX
    unsigned long long featureMask = 0; // the vector library's feature mask
    unsigned long long xcr0 = 0;     // xgetbv(0), read only when OSXSAVE is set
};

ProcessorFeatures readProcessorFeatures();

// The level that initKernelTable installs for these features and this cap
// (negative cap = none), assuming every level is available.
int selectKernelLevel(const ProcessorFeatures& features, int iMaxLevel);

// Alignment in bytes of float buffers at a kernel level.
int floatAlignmentForLevel(int level);
