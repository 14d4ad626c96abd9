#pragma once

// The generic level's slot functions, shared with the processor-specific
// levels for the slots they bind to the generic code.

class CvorskfFFT_If;

namespace generic {
float* allocFloats8(int count);
float* allocFloats16(int count);
float* allocFloats32(int count);
void freeFloats(void** slot);
void packFromSplit(float* packed, const float* re, const float* im, int fftSize);
void unpackToSplit(float* re, float* im, const float* packed, int fftSize);
void complexAdd(float* dst, const float* src, int numComplex);
void noOperation();
void packedConjugate(float* packed, int numFloats);

// The reductions: the processor-specific levels write these values when the
// count leaves nothing to reduce, so an output never keeps a stale value.
void maxWithIndex(const float* src, float* maxOut, int* indexOut, int n);
void minWithIndex(const float* src, float* minOut, int* indexOut, int n);
void mean(const float* src, float* out, int n);
void stdDev(const float* src, float* out, int n);
void rms(const float* src, float* out, int n);
void dotProduct(const float* a, const float* b, float* out, int n);

// The generic real-FFT class behind slots 36 and 37.
int fftCreate(CvorskfFFT_If** out, int frameSize, int zeroPadFactor, int windowType);
int fftDestroy(CvorskfFFT_If** slot);
} // namespace generic
