// Each processor build of the vector library may use only its own instruction
// set, and nothing compiled with a build's flags may define a symbol outside
// the build's namespace (the linker could otherwise hand an AVX copy of a
// shared inline function to baseline code).

#include "instruction_sets.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Inspects the compiled object files of the vector library instead of running its kernels.
// objectFilesByBuild reads which file belongs to which build, runTool captures the output of
// objdump or nm, and forEachInstruction turns a disassembly into one callback per instruction with
// the extension it needs. The tests then compare that extension, or the symbol names from nm, with
// what the build permits. This first test checks the line parser and the classifier on fixed
// lines, because the two instruction scans can be no more reliable than those.
TEST(InstructionSets, ClassifiesObjdumpLines)
{
    // Several lines differ only in a detail that changes the answer. vpxor is AVX on xmm but AVX2
    // on ymm, vbroadcastss is AVX from memory but AVX2 from a register, and a {%k1} mask makes an
    // xmm move AVX-512. Prefixes such as cs and rep must not be taken for the mnemonic, and symbol
    // names or braces in the trailing text must not affect the class.
    const struct
    {
        const char* line;
        Extension expected;
    } cases[] = {
        {"  1c:\tmulps  %xmm1,%xmm0", Extension::Baseline},
        {"   0:\tsqrtps (%rdi),%xmm2", Extension::Baseline},
        {"  40:\tcs nopw 0x0(%rax,%rax,1)", Extension::Baseline},
        {"  41:\trep stos %rax,%es:(%rdi)", Extension::Baseline},
        {"  42:\tcall   47 <vpSse3::f()+0x7>", Extension::Baseline},
        {"  10:\thaddps %xmm1,%xmm0", Extension::Sse3},
        {"  11:\tmovddup %xmm1,%xmm0", Extension::Sse3},
        {"  12:\tpshufb %xmm1,%xmm0", Extension::Ssse3},
        {"  13:\tblendvps %xmm0,%xmm2,%xmm1", Extension::Sse41},
        {"  14:\tpmovzxbw %xmm1,%xmm0", Extension::Sse41},
        {"  15:\troundss $0x9,%xmm1,%xmm0", Extension::Sse41},
        {"  16:\tpopcnt %rdi,%rax", Extension::Other},
        {"  17:\tcrc32b %al,%eax", Extension::Other},
        {"  18:\tandnps %xmm1,%xmm0", Extension::Baseline},
        {"  19:\tandn   %eax,%ebx,%ecx", Extension::Other},
        {"  20:\tvmulps %xmm1,%xmm0,%xmm0", Extension::Avx},
        {"  21:\tvmulps %ymm1,%ymm0,%ymm0", Extension::Avx},
        {"  22:\tvzeroupper", Extension::Avx},
        {"  23:\tvperm2f128 $0x1,%ymm1,%ymm0,%ymm0", Extension::Avx},
        {"  24:\tvbroadcastss (%rdi),%ymm0", Extension::Avx},
        {"  25:\tvpxor  %xmm0,%xmm0,%xmm0", Extension::Avx},
        {"  26:\tvpxor  %ymm0,%ymm0,%ymm0", Extension::Avx2},
        {"  27:\tvbroadcastss %xmm0,%ymm0", Extension::Avx2},
        {"  28:\tvpermps %ymm1,%ymm2,%ymm0", Extension::Avx2},
        {"  29:\tvinserti128 $0x1,%xmm1,%ymm0,%ymm0", Extension::Avx2},
        {"  30:\tvfmadd231ps %xmm2,%xmm1,%xmm0", Extension::Fma},
        {"  31:\tvaddps %zmm1,%zmm0,%zmm0", Extension::Avx512},
        {"  32:\tvmovaps %xmm1,%xmm0{%k1}", Extension::Avx512},
        {"  33:\tvcvtph2ps %xmm0,%ymm0", Extension::Other},
        {"  34:\tvpcmpestri $0x0,%xmm1,%xmm0", Extension::Other},
        {"  35:\tlea    0x0(%rip),%rax        # 3c <vpAvx::{lambda()#1}>", Extension::Baseline},
    };
    for (const auto& c : cases) {
        std::string mnemonic;
        std::string operands;
        ASSERT_TRUE(parseInstructionLine(c.line, mnemonic, operands)) << c.line;
        EXPECT_EQ(requiredExtension(mnemonic, operands), c.expected) << c.line;
    }

    std::string mnemonic;
    std::string operands;
    // A function label starts with hex digits just as an instruction line does, so it has to be
    // refused explicitly or it would be counted as code.
    EXPECT_FALSE(parseInstructionLine("0000000000000000 <vpAvx::vpMagnitudeFc32(...)>:", mnemonic, operands));
    EXPECT_FALSE(parseInstructionLine("Disassembly of section .text:", mnemonic, operands));

    // These pairs sit at the edges of each build: AVX includes SSE4.1 but stops before AVX2, and
    // SSE3 stops before SSSE3.
    EXPECT_TRUE(allowed(Build::Avx, Extension::Sse41));
    EXPECT_FALSE(allowed(Build::Avx, Extension::Avx2));
    EXPECT_FALSE(allowed(Build::Sse41, Extension::Avx));
    EXPECT_FALSE(allowed(Build::Sse3, Extension::Ssse3));
    EXPECT_FALSE(allowed(Build::Baseline, Extension::Sse3));
}

// The exit code is the raw status from pclose, or -1 if the pipe could not be opened, so callers
// should only compare it with 0. popen captures standard output alone, which is why the commands
// add 2>&1.
std::string runTool(const std::string& command, int& exitCode)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        exitCode = -1;
        return output;
    }
    char buffer[4096];
    // A line longer than the buffer arrives in pieces, and appending them joins it again.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        output += buffer;
    exitCode = pclose(pipe);
    return output;
}

std::string quoted(const std::string& path)
{
    // Single quotes keep the shell from splitting or expanding the path; this holds for paths that
    // contain no single quote themselves.
    return "'" + path + "'";
}

// Disassembles an object file (names demangled) and calls
// visit(function, line, mnemonic, extension needed) for every instruction;
// returns how many there were.
template <class Visit>
int forEachInstruction(const std::string& path, Visit visit)
{
    int exitCode = 0;
    // Parsing goes line by line, so -w keeps long instructions on one line, and leaving out the
    // raw bytes lets the mnemonic follow the address directly.
    const std::string listing =
        runTool(std::string(OBJDUMP_PROGRAM) + " -d -C --no-show-raw-insn -w " + quoted(path) + " 2>&1", exitCode);
    // ASSERT_EQ would not compile here, since it returns without a value and this function returns
    // int. After a failure the scan goes on with whatever was printed.
    EXPECT_EQ(exitCode, 0) << listing;
    std::istringstream lines(listing);
    std::string line;
    std::string function;
    int instructions = 0;
    while (std::getline(lines, line)) {
        // Both conditions are needed. A section heading ends in a colon but has no " <", and a
        // call instruction can contain " <" but ends in ">".
        if (!line.empty() && line.back() == ':' && line.find(" <") != std::string::npos) {
            function = line;
            continue;
        }
        std::string mnemonic;
        std::string operands;
        if (!parseInstructionLine(line, mnemonic, operands))
            continue;
        ++instructions;
        visit(function, line, mnemonic, requiredExtension(mnemonic, operands));
    }
    return instructions;
}

struct BuildInfo
{
    Build build;
    const char* nameSpace;  // empty for baseline code
};

// The keys must match the word before the tab in the object list, because the tests look names up
// with at(), which throws for an unknown one.
const std::map<std::string, BuildInfo> kBuilds = {
    {"base", {Build::Baseline, ""}},
    {"avx", {Build::Avx, "vpAvx::"}},
    {"sse41", {Build::Sse41, "vpSse41::"}},
    {"sse3", {Build::Sse3, "vpSse3::"}},
};

std::multimap<std::string, std::string> objectFilesByBuild()
{
    std::multimap<std::string, std::string> files;
    std::ifstream list(VECTORLIB_OBJECT_LIST);
    std::string line;
    while (std::getline(list, line)) {
        const std::size_t tab = line.find('\t');
        // Lines without a tab, or with nothing after it, are skipped. If the list cannot be opened
        // the map is simply empty, so callers have to check that they found files.
        if (tab != std::string::npos && tab + 1 < line.size())
            files.emplace(line.substr(0, tab), line.substr(tab + 1));
    }
    return files;
}

TEST(InstructionSets, EachBuildUsesOnlyItsOwnInstructions)
{
    const auto files = objectFilesByBuild();
    // Without this check a build missing from the list would pass, as the loop below would have
    // nothing to inspect for it.
    for (const auto& [name, info] : kBuilds)
        ASSERT_GT(files.count(name), 0u) << "no object files listed for the " << name << " build";

    // An AVX build compiled without its flags would contain plain SSE code, which the AVX build is
    // allowed to use. Counting mnemonics that start with v exposes that case.
    std::map<std::string, int> vexInstructions;
    for (const auto& [buildName, path] : files) {
        const BuildInfo& info = kBuilds.at(buildName);
        int violations = 0;
        const int instructions = forEachInstruction(
            path, [&](const std::string& function, const std::string& line, const std::string& mnemonic,
                      Extension needed) {
                if (mnemonic[0] == 'v')
                    ++vexInstructions[buildName];
                // The counter moves only for a forbidden instruction, since && skips it otherwise.
                // Each file reports its first ten, which keeps a wrongly compiled file from
                // flooding the log.
                if (!allowed(info.build, needed) && ++violations <= 10)
                    ADD_FAILURE() << path << " (" << buildName << " build), " << function << "\n  " << line
                                  << "\n  needs " << extensionName(needed);
            });
        EXPECT_GT(instructions, 0) << "no instructions disassembled from " << path;
    }
    // The AVX build really was compiled with its flags.
    EXPECT_GT(vexInstructions["avx"], 0);
}

// The SSE3 kernel level calls the SSE4.1 build's add, add-scalar, subtract,
// multiply and add-product, so the source that holds them must compile to SSE
// and SSE2 instructions in that build.
TEST(InstructionSets, Sse41ArithmeticRunsOnSse2Processors)
{
    const auto files = objectFilesByBuild();
    // Counting the matches makes a renamed or moved source file fail the test instead of leaving
    // it with nothing to check.
    int checked = 0;
    for (const auto& [buildName, path] : files) {
        const std::string suffix = "/arithmetic.cpp.o";
        // The length is tested before the subtraction, which is unsigned and would wrap for a path
        // shorter than the suffix. The slash in the suffix keeps out files whose names merely end
        // in arithmetic.cpp.o.
        if (buildName != "sse41" || path.size() < suffix.size() ||
            path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        ++checked;
        std::string functions;
        std::string lastFunction;
        const int instructions = forEachInstruction(
            path, [&](const std::string& function, const std::string& line, const std::string&, Extension needed) {
                // This is stricter than the build's own limit: a blendvps passes the general test
                // for SSE4.1 but fails here.
                EXPECT_EQ(needed, Extension::Baseline) << function << "\n  " << line << "\n  needs "
                                                       << extensionName(needed);
                // The assignment runs first and its result is appended, so a label is added when
                // the function changes and not for each instruction.
                if (function != lastFunction)
                    functions += lastFunction = function;
            });
        EXPECT_GT(instructions, 0);
        // Finding each entry point shows that the scan covered these functions. The match stops at
        // the name because the parameter list follows it in the demangled label.
        for (const char* entry : {"vpAddInPlaceF32", "vpAddScalarInPlaceF32", "vpSubInPlaceF32", "vpMulInPlaceF32",
                                  "vpAddProductF32"})
            EXPECT_NE(functions.find(std::string("<vpSse41::") + entry), std::string::npos) << entry;
    }
    EXPECT_EQ(checked, 1) << "the SSE4.1 build's arithmetic object file was not found";
}

TEST(InstructionSets, BuildCodeDefinesSymbolsOnlyInItsNamespace)
{
    const auto files = objectFilesByBuild();
    for (const auto& [buildName, path] : files) {
        const std::string nameSpace = kBuilds.at(buildName).nameSpace;
        if (nameSpace.empty())
            continue;
        int exitCode = 0;
        // Undefined symbols are left out because a build may call functions that live elsewhere;
        // only what it defines matters here.
        const std::string symbols = runTool(std::string(NM_PROGRAM) + " -C --defined-only " + quoted(path) + " 2>&1",
                                            exitCode);
        ASSERT_EQ(exitCode, 0) << symbols;
        std::istringstream lines(symbols);
        std::string line;
        while (std::getline(lines, line)) {
            // "<address> <type> <name>"; lower-case types other than u, v, w, i are local.
            std::istringstream fields(line);
            std::string address;
            std::string type;
            // The name is read as the rest of the line, since demangled names contain spaces.
            fields >> address >> type;
            std::string name;
            std::getline(fields >> std::ws, name);
            if (type.size() != 1 || name.empty())
                continue;
            const char t = type[0];
            // Local symbols are passed over because the linker does not resolve references from
            // other object files to them.
            const bool external = (t >= 'A' && t <= 'Z') || t == 'u' || t == 'v' || t == 'w' || t == 'i';
            // Function templates are listed with their return type first
            // ("int vpSse3::shape::f<...>(...)"): judge the qualified name.
            const std::size_t paren = name.find('(');
            // For "int vpSse3::shape::f<4>(int)" the match is at 3 and the parenthesis at 23, so
            // erasing four characters leaves a name that starts with the namespace.
            const std::size_t qualified = name.find(" " + nameSpace);
            // A match after the parenthesis is only a parameter type: "void g(int, vpSse3::T)"
            // keeps its full text and is reported. A name without a parenthesis gives npos, which
            // is larger than any match position.
            if (qualified != std::string::npos && qualified < paren)
                name.erase(0, qualified + 1);
            // DW.ref.* is the exception personality pointer, data shared by all code.
            if (external && name.rfind(nameSpace, 0) != 0 && name.rfind("DW.ref.", 0) != 0)
                ADD_FAILURE() << path << " (" << buildName << " build) defines " << name << " outside " << nameSpace;
        }
    }
}

}  // namespace
