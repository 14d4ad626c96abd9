#pragma once

// Checks an element-wise kernel of any element type against a scalar model in
// every build the processor runs: lengths 1 to 40 and a few longer ones,
// source and destination at byte offsets 0 to 15 (also odd ones), the
// destination the very array of the source, and guard bytes around the
// destination that must survive.

#include "build_table.h"
#include "guarded_arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

template <class T>
using MapKernel = std::function<void(const T* src, T* dst, std::int32_t len)>;

template <class T>
struct MapBuild
{
    const char* name;
    VpCpuFeatureMask required;
    MapKernel<T> run;
};

// One build of a kernel call: `body` uses src, dst and len, with the build's
// namespace open.
#define VP_MAP_BUILD(T, ns, label, needs, body) \
    MapBuild<T>                                 \
    {                                           \
        label, needs, [=](const T* src, T* dst, std::int32_t len) { using namespace ns; body; } \
    }

// The builds that carry a kernel.
#define VP_MAP_BUILDS(T, body)                                                                       \
    std::vector<MapBuild<T>>                                                                         \
    {                                                                                                \
        VP_MAP_BUILD(T, vpAvx, "avx", kAvxBuildNeeds, body), VP_MAP_SSE_BUILD_PAIR(T, body)          \
    }
#define VP_MAP_SSE_BUILDS(T, body)                   \
    std::vector<MapBuild<T>>                         \
    {                                                \
        VP_MAP_SSE_BUILD_PAIR(T, body)               \
    }
#define VP_MAP_SSE_BUILD_PAIR(T, body)                              \
    VP_MAP_BUILD(T, vpSse41, "sse41", kSse41BuildNeeds, body),      \
        VP_MAP_BUILD(T, vpSse3, "sse3", kSse3BuildNeeds, body)

// An in-place kernel run as an out-of-place one: src is copied to dst first
// (a no-op when they are the same array).
#define VP_IN_PLACE(T, call)                                    \
    do {                                                        \
        if (dst != src)                                         \
            std::memcpy(dst, src, sizeof(T) * std::size_t(len)); \
        call;                                                   \
    } while (0)

template <class T>
bool sameBits(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// dst[i] must equal model(src[i]) bit for bit.  `pool` supplies the inputs,
// taken cyclically from a rotating start so that each value meets every
// position of the walk.
template <class T, class Model>
void checkMapKernel(const std::string& what, const std::vector<MapBuild<T>>& builds, const Model& model,
                    const std::vector<T>& pool)
{
    std::vector<std::int32_t> lengths;
    for (std::int32_t len = 1; len <= 40; ++len)
        lengths.push_back(len);
    for (std::int32_t len : {63, 64, 65, 100, 257})
        lengths.push_back(len);

    for (const auto& build : builds) {
        if (!processorRuns(build.required))
            continue;
        SCOPED_TRACE(what + " in build " + build.name);
        std::size_t start = 0;
        for (std::int32_t len : lengths) {
            const std::size_t bytes = sizeof(T) * std::size_t(len);
            std::vector<T> input(static_cast<std::size_t>(len));
            for (std::int32_t i = 0; i < len; ++i)
                input[std::size_t(i)] = pool[(start + std::size_t(i)) % pool.size()];
            start += 7;
            std::vector<T> expected(input.size());
            for (std::size_t i = 0; i < input.size(); ++i)
                expected[i] = model(input[i]);

            for (std::size_t dstOffset = 0; dstOffset < 16; ++dstOffset) {
                for (int srcCase = 0; srcCase < 3; ++srcCase) {
                    // Separate source 0 or 5 bytes past a 64-byte boundary, or
                    // the destination itself.
                    Arena srcArena(bytes);
                    Arena dstArena(bytes + 16);
                    unsigned char* d = dstArena.at(dstOffset);
                    unsigned char* s = srcCase == 2 ? d : srcArena.at(srcCase == 0 ? 0 : 5);
                    std::memcpy(s, input.data(), bytes);
                    build.run(reinterpret_cast<const T*>(s), reinterpret_cast<T*>(d), len);
                    std::vector<T> got(input.size());
                    std::memcpy(got.data(), d, bytes);
                    bool ok = dstArena.guardIntactOutside(d, bytes);
                    for (std::size_t i = 0; ok && i < got.size(); ++i)
                        ok = sameBits(got[i], expected[i]);
                    if (!ok) {
                        ADD_FAILURE() << "len " << len << ", dst offset " << dstOffset << ", source case " << srcCase;
                        return;
                    }
                }
            }
        }
    }
}
