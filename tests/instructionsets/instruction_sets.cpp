/*
 * Classifies x86-64 instructions from objdump text and decides whether a given build may contain
 * them. A listing line is split by parseInstructionLine, its mnemonic and operands go to
 * requiredExtension, and allowed compares the result with the build that buildOfCompileCommand
 * read from the compile command. The functions share no state, so they can be called in any order.
 * Classification rests on tables of names: a mnemonic found in none of them counts as baseline, or
 * as AVX when it starts with "v", so an instruction from a newer extension needs an entry here to
 * be noticed.
 */
#include "instruction_sets.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace {

bool startsWith(std::string_view s, std::string_view prefix)
{
    // substr clamps the length, so a string shorter than the prefix simply compares unequal and
    // needs no check of its own.
    return s.substr(0, prefix.size()) == prefix;
}

bool contains(std::string_view s, std::string_view part)
{
    return s.find(part) != std::string_view::npos;
}

bool isOneOf(std::string_view s, std::initializer_list<std::string_view> names)
{
    return std::find(names.begin(), names.end(), s) != names.end();
}

bool startsWithOneOf(std::string_view s, std::initializer_list<std::string_view> prefixes)
{
    return std::any_of(prefixes.begin(), prefixes.end(), [s](std::string_view p) { return startsWith(s, p); });
}

// Scalar instructions that objdump may print with an operand-size suffix.
bool isScalar(std::string_view mnemonic, std::initializer_list<std::string_view> names)
{
    for (std::string_view name : names) {
        if (mnemonic == name)
            return true;
        // Exactly one extra letter is accepted: "popcntq" matches "popcnt", while "andnps", two
        // letters longer than "andn", does not and stays a baseline instruction.
        if (mnemonic.size() == name.size() + 1 && startsWith(mnemonic, name) &&
            contains("bwlq", mnemonic.substr(name.size())))
            return true;
    }
    return false;
}

bool usesAvx512Registers(std::string_view operands)
{
    // A brace in the operands marks a mask, broadcast or rounding suffix, as in "%xmm0{%k1}".
    // Braces in symbol names such as "{lambda()#1}" don't reach this test, because
    // parseInstructionLine cuts the annotations off first.
    if (contains(operands, "%zmm") || contains(operands, "{"))
        return true;
    // Mask registers can also be plain operands without braces, so look for %k0 to %k7 and go on
    // searching when another character follows "%k".
    for (std::size_t pos = operands.find("%k"); pos != std::string_view::npos; pos = operands.find("%k", pos + 1))
        if (pos + 2 < operands.size() && operands[pos + 2] >= '0' && operands[pos + 2] <= '7')
            return true;
    return false;
}

// Extensions of the legacy-encoded (non-VEX) forms, SSE3 to SSE4.1, and the
// scalar extensions that no build may use.
Extension legacyExtension(std::string_view m)
{
    if (isOneOf(m, {"addsubps", "addsubpd", "haddps", "haddpd", "hsubps", "hsubpd", "lddqu", "movddup", "movshdup",
                    "movsldup", "monitor", "mwait"}) ||
        startsWith(m, "fisttp"))
        return Extension::Sse3;
    if (isOneOf(m, {"pshufb", "palignr", "phaddw", "phaddd", "phaddsw", "phsubw", "phsubd", "phsubsw", "pmaddubsw",
                    "pmulhrsw", "psignb", "psignw", "psignd", "pabsb", "pabsw", "pabsd"}))
        return Extension::Ssse3;
    if (isOneOf(m, {"blendps", "blendpd", "blendvps", "blendvpd", "pblendvb", "pblendw", "dpps", "dppd", "insertps",
                    "extractps", "pextrb", "pextrd", "pextrq", "pinsrb", "pinsrd", "pinsrq", "pmaxsb", "pmaxsd",
                    "pmaxuw", "pmaxud", "pminsb", "pminsd", "pminuw", "pminud", "pmuldq", "pmulld", "ptest",
                    "roundps", "roundpd", "roundss", "roundsd", "mpsadbw", "phminposuw", "packusdw", "pcmpeqq",
                    "movntdqa"}) ||
        startsWithOneOf(m, {"pmovsx", "pmovzx"}))
        return Extension::Sse41;
    // The prefixes cover whole families and their suffixed spellings, such as "crc32b". The
    // general-purpose instructions go through isScalar instead, since a bare prefix "andn" would
    // also catch the SSE instruction "andnps".
    if (isOneOf(m, {"pcmpestri", "pcmpestrm", "pcmpistri", "pcmpistrm", "pcmpgtq", "extrq", "insertq", "rdrand",
                    "rdseed"}) ||
        startsWithOneOf(m, {"crc32", "aes", "pclmul", "sha1", "sha256", "adcx", "adox"}) ||
        isScalar(m, {"popcnt", "lzcnt", "tzcnt", "andn", "bextr", "blsi", "blsmsk", "blsr", "bzhi", "mulx", "pdep",
                     "pext", "rorx", "sarx", "shlx", "shrx", "movbe"}))
        return Extension::Other;
    return Extension::Baseline;
}

}  // namespace

const char* extensionName(Extension e)
{
    switch (e) {
    case Extension::Baseline: return "baseline";
    case Extension::Sse3: return "SSE3";
    case Extension::Ssse3: return "SSSE3";
    case Extension::Sse41: return "SSE4.1";
    case Extension::Avx: return "AVX";
    case Extension::Avx2: return "AVX2";
    case Extension::Fma: return "FMA";
    case Extension::Avx512: return "AVX-512";
    case Extension::Other: return "an extension beyond SSE4.1";
    }
    return "?";
}

Extension requiredExtension(std::string_view m, std::string_view operands)
{
    // This must come first: AVX-512 forms share mnemonics with AVX ("vaddps" on %zmm registers),
    // and mask instructions such as "kmovw" don't start with "v" and would otherwise be taken for
    // legacy code.
    if (usesAvx512Registers(operands))
        return Extension::Avx512;
    if (m.empty() || m[0] != 'v')
        return legacyExtension(m);

    // VEX-encoded from here on.
    if (startsWithOneOf(m, {"vfmadd", "vfmsub", "vfnmadd", "vfnmsub"}))
        return Extension::Fma;
    // These are AVX2 at any register width, so the name alone decides, before the operands are
    // looked at.
    if (startsWithOneOf(m, {"vpbroadcast", "vbroadcasti128", "vperm2i128", "vinserti128", "vextracti128",
                            "vpmaskmov", "vpsllv", "vpsrlv", "vpsrav", "vpblendd", "vgather", "vpgather"}) ||
        isOneOf(m, {"vpermd", "vpermq", "vpermps", "vpermpd"}))
        return Extension::Avx2;
    // Broadcast from a register is AVX2; AVX broadcasts only from memory.
    if (isOneOf(m, {"vbroadcastss", "vbroadcastsd"}) && startsWith(operands, "%xmm"))
        return Extension::Avx2;
    const bool ymm = contains(operands, "%ymm");
    // Integer operations on 256-bit registers are AVX2, except these AVX ones.
    if (ymm && startsWith(m, "vp") && !isOneOf(m, {"vperm2f128", "vpermilps", "vpermilpd", "vptest"}))
        return Extension::Avx2;
    // These two lack the "vp" prefix, so the 256-bit integer rule above misses them.
    if (ymm && isOneOf(m, {"vmovntdqa", "vmpsadbw"}))
        return Extension::Avx2;
    // Without its "v", a VEX form can be looked up in the legacy tables: "vpcmpestri" becomes
    // "pcmpestri", which is Other. Only that answer matters here; names the tables give to SSE3,
    // SSSE3 or SSE4.1 are plain AVX once VEX-encoded.
    if (isOneOf(m, {"vcvtph2ps", "vcvtps2ph"}) || legacyExtension(m.substr(1)) == Extension::Other)
        return Extension::Other;
    return Extension::Avx;
}

// Each build accepts what the one before it accepts and adds its own extensions. Avx512 and Other
// appear in no case, so every build refuses them.
bool allowed(Build build, Extension e)
{
    switch (build) {
    case Build::Baseline: return e == Extension::Baseline;
    case Build::Sse3: return e == Extension::Baseline || e == Extension::Sse3;
    case Build::Sse41: return e == Extension::Baseline || e == Extension::Sse3 || e == Extension::Ssse3 ||
                              e == Extension::Sse41;
    case Build::Avx: return e == Extension::Baseline || e == Extension::Sse3 || e == Extension::Ssse3 ||
                            e == Extension::Sse41 || e == Extension::Avx;
    case Build::Avx2Fma: return allowed(Build::Avx, e) || e == Extension::Avx2 || e == Extension::Fma;
    }
    return false;
}

// The outputs are written only when the result is true; on false they keep their old values.
bool parseInstructionLine(std::string_view line, std::string& mnemonic, std::string& operands)
{
    // "<spaces><hex address>:\t<instruction>"
    const std::size_t colon = line.find(":\t");
    if (colon == std::string_view::npos)
        return false;
    const std::string_view address = line.substr(0, colon);
    const std::size_t first = address.find_first_not_of(' ');
    // Only spaces followed by lower-case hex digits may stand before the colon, which keeps other
    // text containing a colon and a tab from being read as an instruction.
    if (first == std::string_view::npos ||
        address.substr(first).find_first_not_of("0123456789abcdef") != std::string_view::npos)
        return false;

    std::string_view rest = line.substr(colon + 2);
    // Each pass takes one word and stops at the first that isn't a prefix: "cs nopw
    // 0x0(%rax,%rax,1)" skips "cs" and yields "nopw". A line that runs out of words first holds no
    // instruction.
    while (true) {
        const std::size_t start = rest.find_first_not_of(" \t");
        if (start == std::string_view::npos)
            return false;
        rest.remove_prefix(start);
        // npos is the largest size_t, so min turns "no blank found" into the end of the text.
        const std::size_t end = std::min(rest.find_first_of(" \t"), rest.size());
        const std::string_view word = rest.substr(0, end);
        rest.remove_prefix(end);
        if (isOneOf(word, {"rep", "repz", "repnz", "repe", "repne", "lock", "notrack", "bnd", "cs", "ds", "ss", "es",
                           "fs", "gs", "data16", "addr32", "rex", "rex.W", "xacquire", "xrelease"}))
            continue;
        mnemonic = std::string(word);
        // Drop objdump's annotations ("# 1c <symbol>", "<symbol+0x10>").
        rest = rest.substr(0, std::min(rest.find_first_of("#<"), rest.size()));
        // Trim the blanks left on both sides: "call   47 <f+0x7>" gives "47", and "vzeroupper",
        // with nothing after it, gives empty operands.
        const std::size_t opStart = rest.find_first_not_of(" \t");
        const std::size_t opEnd = rest.find_last_not_of(" \t");
        operands = opStart == std::string_view::npos ? std::string()
                                                     : std::string(rest.substr(opStart, opEnd - opStart + 1));
        return true;
    }
}

// machineOptions is filled in either way so that the caller can report an unknown set, but build
// changes only on success.
bool buildOfCompileCommand(std::string_view command, Build& build, std::string& machineOptions)
{
    std::vector<std::string_view> options;
    std::size_t pos = 0;
    while ((pos = command.find_first_not_of(" \t", pos)) != std::string_view::npos) {
        const std::size_t end = std::min(command.find_first_of(" \t", pos), command.size());
        const std::string_view word = command.substr(pos, end - pos);
        if (startsWith(word, "-m"))
            options.push_back(word);
        pos = end;
    }
    // Sorting makes the order on the command line irrelevant and puts repeats side by side, as
    // unique needs: "-mssse3 -msse4.1 -mssse3" becomes "-msse4.1 -mssse3".
    std::sort(options.begin(), options.end());
    options.erase(std::unique(options.begin(), options.end()), options.end());
    machineOptions.clear();
    for (std::string_view option : options)
        machineOptions += (machineOptions.empty() ? "" : " ") + std::string(option);

    // The whole joined string must match, so "-mavx2" without "-mfma" is unknown. A new entry
    // needs its options in sorted order with single spaces between them, or it can never match.
    const struct
    {
        const char* options;  // sorted
        Build build;
    } known[] = {
        {"", Build::Baseline},
        {"-msse3", Build::Sse3},
        {"-msse4.1 -mssse3", Build::Sse41},
        {"-mavx", Build::Avx},
        {"-mavx2 -mfma", Build::Avx2Fma},
    };
    for (const auto& k : known)
        if (machineOptions == k.options) {
            build = k.build;
            return true;
        }
    return false;
}
