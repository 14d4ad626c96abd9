// The four entry points of the real FFT and the dispatch from them to the
// codelets, the radix stages and the recombination.  Compiled once per build.

#include "FftBuild.h"

#include "FftAlign.h"
#include "FftInternal.h"
#include "FftLarge.h"
#include "vectorlib/arithmetic.h"
#include "vectorlib/memory.h"

namespace VP_NS {
namespace {

// Bytes cleared at the aligned base of the spec. In the radix and large orders the table area
// starts right behind them; the orders with complex codelets start their tables at 160, the next
// multiple of 32.
constexpr std::int32_t kHeaderBytes = 136;

struct FftSizes
{
    // Sums are kept in 64 bits because at order 29 the term 8 * M alone is 2^31, past the range of
    // a 32-bit integer.
    std::int64_t specBytes;
    std::int64_t initBytes;
    std::int64_t workBytes;  // as the size query reports it (with slack)
};

bool validFlag(std::int32_t flag)
{
    return flag == vpFftScaleForwardByN || flag == vpFftScaleInverseByN ||
           flag == vpFftScaleBothBySqrtN || flag == vpFftNoScale;
}

// The size query lets order 30 through its first check and rejects it here, so both functions
// accept the same range.
bool orderAvailable(std::int32_t order)
{
    return order >= 0 && order <= 29;
}

bool isLargeOrder(std::int32_t order)
{
    return order > kFftLastRadixOrder;
}

// Orders up to kFftLastRealCodeletOrder run whole real codelets; this range runs a complex codelet
// of half the size plus the recombination, and needs neither twiddles nor a work buffer.
bool isCodeletOrder(std::int32_t order)
{
    return order > kFftLastRealCodeletOrder && order <= kFftLastCodeletOrder;
}

// Bytes of one recombination table.
std::int64_t recombinationBytes(std::int32_t order)
{
    // 1024 fine entries of 8 bytes make 8192, plus N/4096 coarse entries of 8 bytes. At order 18
    // that is 64 coarse entries, 512 + 8192 = 8704 bytes.
    if (order >= kFftFirstTwoLevelOrder)
        return fftAlign::align32(8 * (std::int64_t{1} << (order - 12)) + 8192);
    // One pair of floats for each k = 1 ... N/4, so order 10 takes 8 * 256 = 2048 bytes.
    return fftAlign::align32(8 * ((std::int64_t{1} << order) / 4));
}

// Twiddle table and bit-reverse table of the radix orders.
std::int64_t radixTableBytes(std::int32_t order)
{
    // The twiddle builder advances by 2 * M floats, the 8 * M bytes counted here. This must stay
    // in step with that builder and with the layout in vpRealFftInit, since the tables are written
    // back to back with no bounds check.
    const std::int64_t M = std::int64_t{1} << (order - 1);
    return fftAlign::align32(8 * M + 8) + fftAlign::align32(4 * (M / 4) + 4);
}

FftSizes sizesOf(std::int32_t order)
{
    // 168 is the 136-byte header plus 32 bytes of room for aligning the caller's pointer; these
    // orders have no tables.
    if (order <= kFftLastRealCodeletOrder)
        return {168, 0, 0};
    const std::int64_t N = std::int64_t{1} << order;
    const std::int64_t M = N / 2;
    const bool codelet = isCodeletOrder(order);
    std::int64_t tables = codelet ? 0 : radixTableBytes(order);
    std::int64_t work = codelet ? 0 : fftAlign::align32(8 * M);
    std::int64_t planInit = 0;
    // The plan reports its own sizes, which replace the radix figures computed above.
    if (isLargeOrder(order)) {
        std::int32_t planSpec = 0, planInitBytes = 0, planWork = 0;
        fftRealLargeSizes(order - 1, &planSpec, &planInitBytes, &planWork);
        tables = planSpec;
        planInit = planInitBytes;
        work = planWork;
    }
    FftSizes sizes{};
    // Two recombination tables, one per direction. The 192 covers the 160 bytes ahead of the first
    // table in a codelet order and 32 bytes for alignment.
    sizes.specBytes = tables + 2 * recombinationBytes(order) + 192;
    // A computed sine table has N/4 + 1 floats, both ends of the quarter wave included; the extra
    // 32 bytes allow for alignment. Up to order 10 the built-in table serves and no buffer is
    // needed.
    sizes.initBytes = order <= 10 ? 0 : fftAlign::align32(4 * (N / 4) + 4) + 32 + planInit;
    sizes.workBytes = codelet ? 0 : work + 32;
    return sizes;
}

// 1/sqrt(N): one Newton-Raphson step on the processor's reciprocal-square-root
// estimate r, -0.5 * r * (N*r*r - 3), rounded in this order.
struct ScaleConstants
{
    float one;
    float three;
    float minusHalf;
};
constexpr ScaleConstants kScaleConstants = {1.0f, 3.0f, -0.5f};

// With an exact estimate the bracket is -2 and r comes back unchanged. For n = 64 and r = 0.1245,
// n*r*r - 3 is about -2.00798, and the result is about 0.124997, much closer to 0.125. Regrouping
// the products could change the last bits of the scale.
float inverseSqrtScale(float n)
{
    const __m128 x = _mm_set_ss(n);
    const __m128 r = _mm_rsqrt_ss(x);
    __m128 t = _mm_mul_ss(x, r);
    t = _mm_mul_ss(t, r);
    t = _mm_sub_ss(t, _mm_set_ss(kScaleConstants.three));
    t = _mm_mul_ss(r, t);
    t = _mm_mul_ss(t, _mm_set_ss(kScaleConstants.minusHalf));
    return _mm_cvtss_f32(t);
}

// The work buffer of one transform: the caller's, aligned up, or one allocated
// for the call and freed when it ends.
class WorkBuffer
{
public:
    WorkBuffer(std::uint8_t* work, std::int32_t bytes)
    {
        // With no bytes wanted, data() stays null and failed() false, so a codelet order ignores
        // whatever work pointer it is given.
        if (bytes <= 0)
            return;
        if (work != nullptr) {
            // Aligning can skip up to 31 bytes, which is why the size query reports 32 more than
            // the transform uses.
            data_ = reinterpret_cast<float*>(fftAlign::align32(work));
        } else {
            owned_ = vpMalloc(bytes);
            data_ = static_cast<float*>(owned_);
            failed_ = owned_ == nullptr;
        }
    }
    ~WorkBuffer()
    {
        // Only memory allocated here is freed; the caller's buffer leaves owned_ null.
        if (owned_ != nullptr)
            vpFree(owned_);
    }
    // A copy would free the same allocation twice.
    WorkBuffer(const WorkBuffer&) = delete;
    WorkBuffer& operator=(const WorkBuffer&) = delete;

    bool failed() const { return failed_; }
    float* data() const { return data_; }

private:
    float* data_ = nullptr;
    void* owned_ = nullptr;
    bool failed_ = false;
};

// The radix orders' complex stage.  The SSE3 build runs its last radix order
// on bit-reversed input after a separate permutation.
constexpr std::int32_t kBitReversedRadixOrder = kFftBuild == FftBuildKind::Sse3 ? 17 : -1;

void radixForward(const float* src, float* dst, const VpRealFftSpec* spec, float* work)
{
    const std::uint32_t M = std::uint32_t{1} << (spec->order - 1);
    // In the other builds the constant is -1, which no order equals, so they take the second
    // branch.
    if (spec->order == kBitReversedRadixOrder) {
        if (src == dst)
            fftBitReversePermuteInPlace(dst, M, spec->bitReverseTable);
        else
            fftBitReversePermuteCopy(src, dst, M, spec->bitReverseTable);
        fftRadixForwardBitReversed(dst, M, spec->twiddles, work, 1);
    } else {
        fftRadixForward(src, dst, M, spec->twiddles, spec->bitReverseTable, work);
    }
    // M complex pairs are 2 * M floats. Scaling before the recombination is enough, because the
    // recombination is linear and carries the factor into each bin.
    if (spec->scaleForward != 0)
        static_cast<void>(vpMulScalarInPlaceF32(spec->scale, dst, static_cast<std::int32_t>(2 * M)));
}

// Works in place because the pre-processing has already put its result in the destination.
void radixInverse(float* data, const VpRealFftSpec* spec, float* work)
{
    const std::uint32_t M = std::uint32_t{1} << (spec->order - 1);
    if (spec->order == kBitReversedRadixOrder) {
        fftBitReversePermuteInPlace(data, M, spec->bitReverseTable);
        fftRadixInverseBitReversed(data, M, spec->twiddles, work, 1);
    } else {
        fftRadixInverse(data, data, M, spec->twiddles, spec->bitReverseTable, work);
    }
    if (spec->scaleInverse != 0)
        static_cast<void>(vpMulScalarInPlaceF32(spec->scale, data, static_cast<std::int32_t>(2 * M)));
}

// Orders 5 and more, forward: the complex stage on the M pairs, then DC and
// Nyquist from Z[0] and the recombination of bins 1 ... M-1.
void forwardStages(const float* src, float* dst, const VpRealFftSpec* spec, float* work)
{
    const std::int32_t m = spec->order - 1;
    if (isCodeletOrder(spec->order)) {
        // The table is indexed by the complex order m, not the real one: order 5 has 32 floats,
        // taken as 16 pairs, and uses entry 4.
        if (spec->scaleForward == 0)
            fftForwardCodeletTable().complexPlain[m](src, dst);
        else
            fftForwardCodeletTable().complexScaled[m](src, dst, spec->scale);
    } else if (isLargeOrder(spec->order)) {
        fftRealForwardLarge(spec, src, dst, m, reinterpret_cast<std::uint8_t*>(work));
    } else {
        radixForward(src, dst, spec, work);
    }
    // Z[0] holds the sums of the even and of the odd samples: DC and Nyquist.
    const float a = dst[0];
    // Both values are read before either is overwritten. For 32 ones without scaling Z[0] is (16,
    // 16), which gives DC 32 and Nyquist 0.
    const float b = dst[1];
    dst[0] = a + b;
    dst[1] = a - b;
    // The recombination starts at k = 1, so the two values just stored stay as they are.
    fftRealPostProcess(dst, std::int32_t{1} << m, spec->forwardRecombination);
}

// Orders 5 and more, inverse: Z' from the spectrum, then the inverse complex
// stage in place on dst.  The pre-processing reads neither src[0] nor src[1],
// so the unfold may overwrite them when src is dst.
void inverseStages(const float* src, float* dst, const VpRealFftSpec* spec, float* work)
{
    const std::int32_t m = spec->order - 1;
    const float a = src[0];
    const float b = src[1];
    // There is no factor of one half here, so an unscaled round trip multiplies by N: 32 ones
    // become DC 32 and zeros elsewhere, Z'[0] is (32, 32), and each sample returns as 32.
    dst[0] = a + b;
    dst[1] = a - b;
    fftRealPreProcess(src, dst, std::int32_t{1} << m, spec->inverseRecombination);
    if (isCodeletOrder(spec->order)) {
        if (spec->scaleInverse == 0)
            fftInverseCodeletTable().complexPlain[m](dst, dst);
        else
            fftInverseCodeletTable().complexScaled[m](dst, dst, spec->scale);
    } else if (isLargeOrder(spec->order)) {
        fftRealInverseLarge(spec, dst, dst, m, reinterpret_cast<std::uint8_t*>(work));
    } else {
        radixInverse(dst, spec, work);
    }
}

template <bool Inverse>
VpStatus realTransform(const float* src, float* dst, const VpRealFftSpec* spec, std::uint8_t* work)
{
    // The id is compared before any other field is used, as memory whose set-up did not finish has
    // no usable order or table pointers.
    if (spec == nullptr)
        return vpErrNullPointer;
    if (spec->id != vpRealFftSpecId)
        return vpErrSpecId;
    if (src == nullptr || dst == nullptr)
        return vpErrNullPointer;

    const std::int32_t order = spec->order;
    if (order <= kFftLastRealCodeletOrder) {
        const FftCodeletTable& codelets = Inverse ? fftInverseCodeletTable() : fftForwardCodeletTable();
        // The real codelets take the scale themselves and need no work buffer, so this path
        // returns before one is set up.
        if ((Inverse ? spec->scaleInverse : spec->scaleForward) == 0)
            codelets.realPlain[order](src, dst);
        else
            codelets.realScaled[order](src, dst, spec->scale);
        return vpOk;
    }

    // spec->workBytes is the net size without alignment slack. The buffer lives until the return,
    // so a block allocated here is released after the stages finish.
    const WorkBuffer buffer(work, spec->workBytes);
    if (buffer.failed())
        return vpErrNoMemory;
    if constexpr (Inverse)
        inverseStages(src, dst, spec, buffer.data());
    else
        forwardStages(src, dst, spec, buffer.data());
    return vpOk;
}

}  // namespace

VpStatus vpRealFftGetSize(std::int32_t order, std::int32_t flag, std::int32_t /*hint*/,
                          std::int32_t* pSpecBytes, std::int32_t* pInitBytes,
                          std::int32_t* pWorkBytes) noexcept
{
    // Order 31 is refused before the pointers are looked at, while order 30 reaches the later
    // checks: with a null pointer it yields vpErrNullPointer, otherwise a bad flag is reported
    // ahead of the order.
    if (order < 0 || order > 30)
        return vpErrFftOrder;
    if (pSpecBytes == nullptr || pInitBytes == nullptr || pWorkBytes == nullptr)
        return vpErrNullPointer;
    if (!validFlag(flag))
        return vpErrFftFlag;
    if (!orderAvailable(order))
        return vpErrFftOrder;
    const FftSizes sizes = sizesOf(order);
    *pSpecBytes = static_cast<std::int32_t>(sizes.specBytes);
    *pInitBytes = static_cast<std::int32_t>(sizes.initBytes);
    *pWorkBytes = static_cast<std::int32_t>(sizes.workBytes);
    return vpOk;
}

VpStatus vpRealFftInit(VpRealFftSpec** ppSpec, std::int32_t order, std::int32_t flag,
                       std::int32_t hint, std::uint8_t* specMem, std::uint8_t* initBuf) noexcept
{
    if (ppSpec == nullptr)
        return vpErrNullPointer;
    if (!orderAvailable(order))
        return vpErrFftOrder;
    if (specMem == nullptr)
        return vpErrNullPointer;

    // The spec sits at the aligned address, which may lie past specMem, and it stores pointers
    // into this block. The memory must therefore stay in place for as long as the spec is used.
    std::uint8_t* const base = fftAlign::align32(specMem);
    // Clearing the header removes an id left by an earlier set-up and provides the defaults relied
    // on below: no scaling, and a workBytes of 0 for the codelet orders.
    if constexpr (kFftAvx)
        vpAvx::vpZeroBytesNoStream(base, kHeaderBytes);
    else
        vpZeroBytes(base, kHeaderBytes);
    auto* spec = reinterpret_cast<VpRealFftSpec*>(base);
    spec->order = order;
    spec->hint = hint;
    spec->reserved28 = 0;

    // `id` is written last, once every table is in place: a set-up that fails
    // at any step leaves id 0, so no transform accepts the memory.
    const float n = static_cast<float>(std::int64_t{1} << order);
    // An unknown flag is rejected here, after the header has been cleared. The divisions by N are
    // exact because n is a power of two: order 10 gives 1/1024 = 0.0009765625.
    switch (flag) {
    case vpFftNoScale:
        break;
    case vpFftScaleBothBySqrtN:
        spec->scaleForward = 1;
        spec->scaleInverse = 1;
        spec->scale = inverseSqrtScale(n);
        break;
    case vpFftScaleForwardByN:
        spec->scaleForward = 1;
        spec->scale = kScaleConstants.one / n;
        break;
    case vpFftScaleInverseByN:
        spec->scaleInverse = 1;
        spec->scale = kScaleConstants.one / n;
        break;
    default:
        return vpErrFftFlag;
    }

    if (order > kFftLastRealCodeletOrder) {
        const float* sine = fftBuiltinSineTable();
        // Smaller orders read the order-10 table with a stride, so order 8 takes every fourth
        // entry. Above 10 the table is computed at the order itself and the stride is 1.
        std::int32_t sineOrder = 10;
        if (order > 10) {
            if (initBuf == nullptr)
                return vpErrNullPointer;
            float* computed = reinterpret_cast<float*>(fftAlign::align32(initBuf));
            fftMakeSineTable(order, computed);
            sine = computed;
            sineOrder = order;
        }

        // Start of the tables in a codelet order. The recombination loads its entries with aligned
        // instructions, so this offset has to be a multiple of 32; the other branches replace the
        // pointer with the end of their own tables.
        float* forward = reinterpret_cast<float*>(base + 160);
        if (isLargeOrder(order)) {
            spec->bitReverseTable = reinterpret_cast<std::int32_t*>(base + kHeaderBytes);
            forward = reinterpret_cast<float*>(
                fftPlanLargeOrder(spec, order - 1, sine, sineOrder, base + kHeaderBytes));
        } else if (!isCodeletOrder(order)) {
            const std::int32_t m = order - 1;
            auto* bitReverse = reinterpret_cast<std::int32_t*>(base + kHeaderBytes);
            auto* twiddles = reinterpret_cast<float*>(fftMakeBitReverseTable(m, bitReverse));
            forward = fftMakeTwiddles(m, sine, sineOrder, twiddles);
            spec->bitReverseTable = bitReverse;
            spec->twiddles = twiddles;
            // One copy of the M complex values, 4096 bytes at order 10. The 32 bytes the size
            // query adds are left out, since this is also the amount allocated when the caller
            // passes no buffer.
            spec->workBytes = static_cast<std::int32_t>(fftAlign::align32(8 * (std::int64_t{1} << m)));
        }
        // The builder returns the aligned end of the forward table, which is where the inverse
        // table begins.
        float* inverse = fftMakeForwardRecombinationTable(order, sine, sineOrder, forward);
        fftMakeInverseRecombinationTable(order, sine, sineOrder, inverse);
        spec->forwardRecombination = forward;
        spec->inverseRecombination = inverse;
    }

    spec->id = vpRealFftSpecId;
    *ppSpec = spec;
    return vpOk;
}

VpStatus vpRealFftForward(const float* src, float* dst, const VpRealFftSpec* spec,
                          std::uint8_t* work) noexcept
{
    return realTransform<false>(src, dst, spec, work);
}

VpStatus vpRealFftInverse(const float* src, float* dst, const VpRealFftSpec* spec,
                          std::uint8_t* work) noexcept
{
    return realTransform<true>(src, dst, spec, work);
}

}  // namespace VP_NS
