/*
 * Binds the KernelTable function pointers to the best set of kernels that the processor, the
 * system and an optional cap allow. Until set-up has run, the pointers are null; a static
 * initialiser runs it with no cap. Set-up installs the generic kernels first, then the first
 * fitting entry of a best-first list, and records the resulting level in kernelLevel. Later calls
 * do nothing unless their cap lies below that level, so the level can only fall until the testing
 * reset clears the state.
 */
#include "foundation/KernelTable.h"
#include "foundation/KernelTableTesting.h"

#include "vectorlib/cpu_features.h"

#include <cstdint>
#include <cstdlib>

// These nulls are constant initialisation, so they are in place before any static initialiser runs
// and cannot wipe a table that an early initKernelTable call has filled.
float* (*KernelTable::allocFloats)(int) = nullptr;
void (*KernelTable::freeFloats)(void**) = nullptr;
void (*KernelTable::setZero)(float*, int) = nullptr;
void (*KernelTable::maxWithIndex)(const float*, float*, int*, int) = nullptr;
void (*KernelTable::minWithIndex)(const float*, float*, int*, int) = nullptr;
void (*KernelTable::mean)(const float*, float*, int) = nullptr;
void (*KernelTable::stdDev)(const float*, float*, int) = nullptr;
void (*KernelTable::rms)(const float*, float*, int) = nullptr;
void (*KernelTable::maxEvery)(float*, const float*, int) = nullptr;
void (*KernelTable::add)(float*, const float*, int) = nullptr;
void (*KernelTable::addScalar)(float*, float, int) = nullptr;
void (*KernelTable::subtract)(float*, const float*, int) = nullptr;
void (*KernelTable::multiply)(float*, const float*, int) = nullptr;
void (*KernelTable::multiplyScalar)(float*, float, int) = nullptr;
void (*KernelTable::divide)(float*, const float*, int) = nullptr;
void (*KernelTable::addProduct)(float*, const float*, const float*, int) = nullptr;
void (*KernelTable::abs)(float*, int) = nullptr;
void (*KernelTable::exp)(float*, int) = nullptr;
void (*KernelTable::sqrt)(float*, int) = nullptr;
void (*KernelTable::lnWithFloor)(float*, float, float, int) = nullptr;
void (*KernelTable::dotProduct)(const float*, const float*, float*, int) = nullptr;
void (*KernelTable::thresholdBelow)(float*, float, float, int) = nullptr;
void (*KernelTable::thresholdAbove)(float*, float, float, int) = nullptr;
void (*KernelTable::packFromSplit)(float*, const float*, const float*, int) = nullptr;
void (*KernelTable::unpackToSplit)(float*, float*, const float*, int) = nullptr;
void (*KernelTable::complexAdd)(float*, const float*, int) = nullptr;
void (*KernelTable::packedMultiply)(float*, const float*, int) = nullptr;
void (*KernelTable::noOperation)() = nullptr;
void (*KernelTable::packedPhase)(float*, const float*, int) = nullptr;
void (*KernelTable::packedMultiplyAdd)(float*, const float*, const float*, int) = nullptr;
void (*KernelTable::packedMagnitude)(float*, const float*, int) = nullptr;
void (*KernelTable::packedConjugate)(float*, int) = nullptr;
void (*KernelTable::wrapPhase)(float*, const float*, int) = nullptr;
void (*KernelTable::sinCos)(float*, float*, const float*, int) = nullptr;
int (*KernelTable::realIndex)(int) = nullptr;
int (*KernelTable::imagIndex)(int) = nullptr;
int (*KernelTable::fftCreate)(CvorskfFFT_If**, int, int, int) = nullptr;
int (*KernelTable::fftDestroy)(CvorskfFFT_If**) = nullptr;

// -1 means that no table has been set up; 3 to 6 are the entries of kSimdLevels.
int kernelLevel = -1;

namespace {

bool tableIsSetUp = false;

int realIndexOf(int i) { return 2 * i; }
int imagIndexOf(int i) { return 2 * i + 1; }

constexpr unsigned kEcxSse3 = 1u << 0;
constexpr unsigned kEcxSse42 = 1u << 20;
constexpr unsigned kEcxOsxsave = 1u << 27;
constexpr unsigned kEcxAvx = 1u << 28;
constexpr unsigned kEdxSse2 = 1u << 26;
constexpr unsigned long long kMaskAvx = 1ull << 8;
constexpr unsigned long long kMaskAvxUsable = 1ull << 9;

// Three sources must agree: one of the two mask bits, the AVX and OSXSAVE bits of CPUID, and XCR0
// bits 1 and 2, which say that the system saves the SSE and AVX registers. An xcr0 of 7 passes; 3
// fails, because the system would not preserve the upper register halves across a context switch.
bool avxUsable(const ProcessorFeatures& f)
{
    const bool maskSaysAvx = (f.featureMask & (kMaskAvx | kMaskAvxUsable)) != 0;
    const bool cpuSaysAvx = (f.leaf1Ecx & kEcxAvx) && (f.leaf1Ecx & kEcxOsxsave);
    const bool osSavesAvxState = (f.xcr0 & 0x6) == 0x6;
    return maskSaysAvx && cpuSaysAvx && osSavesAvxState;
}

// The levels whose processor-specific kernels are part of this build, best
// first. A level that is selected but not built falls through to the next.
using Installer = int (*)();
struct LevelInstaller
{
    int level;
    Installer install;
};
// Keep this in descending order: both loops over it take the first entry that fits.
constexpr LevelInstaller kSimdLevels[] = {
    {6, &installAvxKernels},
    {5, &installSse4Kernels},
    {4, &installSse3Kernels},
    {3, &installSse2Kernels},
};

// The cap and the processor must both allow the level. A cap of 0, 1 or 2 fits no entry, which
// leaves the generic kernels.
bool levelFits(int level, const ProcessorFeatures& f, int cap)
{
    switch (level) {
    case 6: return cap >= 6 && avxUsable(f);
    case 5: return cap >= 5 && (f.leaf1Ecx & kEcxSse42);
    case 4: return cap >= 4 && (f.leaf1Ecx & kEcxSse3);
    // The SSE2 level runs the SSE3 kernels, so it needs SSE3 as well.
    case 3: return cap >= 3 && (f.leaf1Edx & kEdxSse2) && (f.leaf1Ecx & kEcxSse3);
    default: return false;
    }
}

int capFrom(int iMaxLevel)
{
    return iMaxLevel >= 0 ? iMaxLevel : 6;
}

// A later call can only lower the level. Any negative cap means "no cap":
// treating only -1 that way would let a call with, say, -2 re-install and
// raise a lowered level.
bool nothingToLower(int iMaxLevel)
{
    // At level 4 a cap of 5 changes nothing, while a cap of 3 goes on to a new set-up.
    return tableIsSetUp && (iMaxLevel < 0 || kernelLevel <= iMaxLevel);
}

void setUp(int iMaxLevel, const ProcessorFeatures& features)
{
    if (nothingToLower(iMaxLevel))
        return;

    KernelTable::realIndex = &realIndexOf;
    KernelTable::imagIndex = &imagIndexOf;
    tableIsSetUp = true;

    // The generic kernels go in first, so they remain when no entry fits or an installer is null.
    kernelLevel = installGenericKernels();

    const int cap = capFrom(iMaxLevel);
    for (const LevelInstaller& candidate : kSimdLevels) {
        if (candidate.install != nullptr && levelFits(candidate.level, features, cap)) {
            kernelLevel = candidate.install();
            return;
        }
    }
}

} // namespace

ProcessorFeatures readProcessorFeatures()
{
    ProcessorFeatures f;
    std::uint32_t leaf1[4];
    vpDetail::cpuid(leaf1, 1, 0);
    f.leaf1Ecx = leaf1[2];
    f.leaf1Edx = leaf1[3];
    // XCR0 may be read only when OSXSAVE is set; otherwise the instruction itself faults.
    if (f.leaf1Ecx & kEcxOsxsave)
        f.xcr0 = vpDetail::readXcr0();
    // A zeroed mask asks for no special query; on failure the mask stays 0.
    std::uint64_t mask = 0;
    vpGetCpuFeatures(&mask, nullptr);
    f.featureMask = mask;
    return f;
}

// Reports a level without installing anything. It does not look at the installers, so it can name
// a level that setUp would pass over because its installer is null.
int selectKernelLevel(const ProcessorFeatures& features, int iMaxLevel)
{
    const int cap = capFrom(iMaxLevel);
    for (const LevelInstaller& candidate : kSimdLevels)
        if (levelFits(candidate.level, features, cap))
            return candidate.level;
    return 0;
}

// AVX vectors take 32 bytes and SSE vectors 16, so buffers follow the level in use. An unset level
// of -1 gets 8, as the generic level does.
int floatAlignmentForLevel(int level)
{
    if (level >= 6)
        return 32;
    if (level >= 3)
        return 16;
    return 8;
}

void initKernelTable(int iMaxLevel)
{
    // Checked before the processor is queried: every later call returns here.
    if (nothingToLower(iMaxLevel))
        return;
    setUp(iMaxLevel, readProcessorFeatures());
}

// Takes the features from the caller instead of the processor, but keeps the rule that a set-up
// table can only be lowered; reset first to go up.
void initKernelTableWithFeatures(int iMaxLevel, const ProcessorFeatures& features)
{
    setUp(iMaxLevel, features);
}

// The function pointers keep their old targets; only the state that would stop the next set-up is
// cleared.
void resetKernelTableForTesting()
{
    tableIsSetUp = false;
    kernelLevel = -1;
}

int kernelCapForTesting()
{
    const char* text = std::getenv("SORVI_KERNEL_CAP");
    if (text == nullptr || *text == '\0')
        return -1;
    char* end = nullptr;
    const long cap = std::strtol(text, &end, 10);
    // The whole text must be a number from 0 to 6: "3" gives 3, while "3x" and "7" give -1, no
    // cap.
    return (*end == '\0' && cap >= 0 && cap <= 6) ? static_cast<int>(cap) : -1;
}

void restoreKernelTableForTesting()
{
    resetKernelTableForTesting();
    initKernelTable(kernelCapForTesting());
}

namespace {
// The foundation's own static initialiser: the table is ready before main.
const bool kernelTableReady = (initKernelTable(-1), true);
} // namespace
