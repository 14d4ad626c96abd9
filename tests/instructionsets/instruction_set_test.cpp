// Every object of the program, its libraries and its tools may use only the
// instruction set it was compiled for, and nothing compiled with wider flags
// than the baseline may define a symbol outside its own namespace (the linker
// could otherwise hand an AVX copy of a shared inline function to baseline
// code). Code outside the kernels entered after a processor check is thus
// baseline.

#include "instruction_sets.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(InstructionSets, ClassifiesObjdumpLines)
{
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
    EXPECT_FALSE(parseInstructionLine("0000000000000000 <vpAvx::vpMagnitudeFc32(...)>:", mnemonic, operands));
    EXPECT_FALSE(parseInstructionLine("Disassembly of section .text:", mnemonic, operands));

    EXPECT_TRUE(allowed(Build::Avx, Extension::Sse41));
    EXPECT_FALSE(allowed(Build::Avx, Extension::Avx2));
    EXPECT_FALSE(allowed(Build::Sse41, Extension::Avx));
    EXPECT_FALSE(allowed(Build::Sse3, Extension::Ssse3));
    EXPECT_FALSE(allowed(Build::Baseline, Extension::Sse3));
    EXPECT_TRUE(allowed(Build::Avx2Fma, Extension::Fma));
    EXPECT_TRUE(allowed(Build::Avx2Fma, Extension::Avx));
    EXPECT_FALSE(allowed(Build::Avx2Fma, Extension::Avx512));
    EXPECT_FALSE(allowed(Build::Avx2Fma, Extension::Other));
    EXPECT_FALSE(allowed(Build::Avx, Extension::Fma));
}

TEST(InstructionSets, ReadsTheBuildFromCompileCommands)
{
    const struct
    {
        const char* command;
        bool known;
        Build build;
    } cases[] = {
        {"/usr/bin/ccache /usr/bin/c++ -O2 -g -ffp-contract=off -o x.o -c x.cpp", true, Build::Baseline},
        {"c++ -DVP_BUILD_SSE3 -msse3 -o x.o -c x.cpp", true, Build::Sse3},
        {"c++ -msse4.1 -mssse3 -c x.cpp", true, Build::Sse41},
        {"c++ -mssse3 -msse4.1 -mssse3 -c x.cpp", true, Build::Sse41},
        {"c++ -mavx -c x.cpp", true, Build::Avx},
        {"c++ -O3 -mavx2 -mfma -c x.cpp", true, Build::Avx2Fma},
        {"c++ -mavx2 -c x.cpp", false, Build::Baseline},
        {"c++ -march=native -c x.cpp", false, Build::Baseline},
        {"c++ -msse4.1 -c x.cpp", false, Build::Baseline},
        {"c++ -mavx -mfma -c x.cpp", false, Build::Baseline},
    };
    for (const auto& c : cases) {
        Build build = Build::Baseline;
        std::string options;
        EXPECT_EQ(buildOfCompileCommand(c.command, build, options), c.known) << c.command;
        if (c.known) {
            EXPECT_EQ(build, c.build) << c.command;
        }
    }
}

std::string runTool(const std::string& command, int& exitCode)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        exitCode = -1;
        return output;
    }
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        output += buffer;
    exitCode = pclose(pipe);
    return output;
}

std::string quoted(const std::string& path)
{
    return "'" + path + "'";
}

// Disassembles object files in one objdump run (names demangled; a run per
// object spent most of the test's time starting objdump) and calls
// visit(index of the object, function, line, mnemonic, extension needed) for
// every instruction; returns how many there were.
template <class Visit>
int forEachInstruction(const std::vector<std::string>& paths, Visit visit)
{
    std::string command = std::string(OBJDUMP_PROGRAM) + " -d -C --no-show-raw-insn -w";
    std::map<std::string, std::size_t> indexOf;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        command += " " + quoted(paths[i]);
        indexOf[paths[i]] = i;
    }
    int exitCode = 0;
    const std::string listing = runTool(command + " 2>&1", exitCode);
    EXPECT_EQ(exitCode, 0) << listing.substr(0, 4000);
    std::istringstream lines(listing);
    std::string line;
    std::size_t object = paths.size();  // none yet
    std::set<std::size_t> listed;
    std::string function;
    int instructions = 0;
    while (std::getline(lines, line)) {
        // Each object's listing starts "<path>:     file format elf64-x86-64".
        const std::size_t format = line.find(":     file format ");
        if (format != std::string::npos && indexOf.count(line.substr(0, format)) != 0) {
            object = indexOf[line.substr(0, format)];
            listed.insert(object);
            function.clear();
            continue;
        }
        if (!line.empty() && line.back() == ':' && line.find(" <") != std::string::npos) {
            function = line;
            continue;
        }
        std::string mnemonic;
        std::string operands;
        if (!parseInstructionLine(line, mnemonic, operands))
            continue;
        if (object == paths.size()) {
            ADD_FAILURE() << "an instruction before the first object's name: " << line;
            return instructions;
        }
        ++instructions;
        visit(object, function, line, mnemonic, requiredExtension(mnemonic, operands));
    }
    std::string unlisted;
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (listed.count(i) == 0)
            unlisted += "\n  " + paths[i];
    EXPECT_TRUE(unlisted.empty()) << "objects missing from the disassembly:" << unlisted;
    return instructions;
}

// An object of the program, a library or a tool, and what it was compiled for.
struct ProgramObject
{
    std::string target;
    std::string path;
    Build build = Build::Baseline;
};

// Where code compiled for a build may define external symbols.
const char* namespaceOf(Build build)
{
    switch (build) {
    case Build::Baseline: return "";
    case Build::Sse3: return "vpSse3::";
    case Build::Sse41: return "vpSse41::";
    case Build::Avx: return "vpAvx::";
    case Build::Avx2Fma: return "fdeep::internal::avx2::";
    }
    return "";
}

// Where an object may define external symbols: its build's namespace, except
// for code compiled with a build's flags outside that build: the beat
// decoder's own AVX sweeps, and the vector library's copies beside the
// dispatch adapters (SSE3 code in their own namespace).
std::string namespaceOf(const ProgramObject& object)
{
    struct Exception
    {
        const char* target;
        Build build;
        const char* nameSpace;
    };
    static const Exception exceptions[] = {
        {"beats", Build::Avx, "vexRUNGAvx::"},
        {"vectorlib_adapters", Build::Sse3, "vpAdapters::"},
    };
    for (const Exception& e : exceptions)
        if (object.target == e.target && object.build == e.build)
            return e.nameSpace;
    return namespaceOf(object.build);
}

// The build's object list joined with each object's compile command; a
// missing command or unknown -m options fail the calling test.
std::vector<ProgramObject> programObjects()
{
    std::map<std::string, std::string> commands;
    std::ifstream commandFile(COMPILE_COMMANDS);
    EXPECT_TRUE(commandFile.good()) << COMPILE_COMMANDS;
    if (commandFile.good()) {
        const nlohmann::json entries = nlohmann::json::parse(commandFile);
        for (const auto& entry : entries) {
            const std::string command = entry.value("command", "");
            std::string output = entry.value("output", "");
            if (output.empty()) {  // not every generator writes it
                std::istringstream words(command);
                std::string word;
                while (words >> word)
                    if (word == "-o" && words >> output)
                        break;
            }
            if (!output.empty() && output[0] != '/')
                output = entry.value("directory", "") + "/" + output;
            commands[std::filesystem::path(output).lexically_normal().string()] = command;
        }
    }

    std::vector<ProgramObject> objects;
    std::ifstream list(PROGRAM_OBJECT_LIST);
    std::string line;
    std::set<std::string> unbuiltTargets;
    std::string unbuilt;
    while (std::getline(list, line)) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos || tab + 1 >= line.size())
            continue;  // a library of objects compiled for other targets
        ProgramObject object{line.substr(0, tab), line.substr(tab + 1)};
        if (!std::filesystem::exists(object.path)) {
            unbuiltTargets.insert(object.target);
            unbuilt += "\n  " + object.path + " (" + object.target + ")";
            continue;
        }
        const auto command = commands.find(std::filesystem::path(object.path).lexically_normal().string());
        std::string options;
        if (command == commands.end())
            ADD_FAILURE() << "no compile command for " << object.path;
        else if (!buildOfCompileCommand(command->second, object.build, options))
            ADD_FAILURE() << object.path << " is compiled with \"" << options
                          << "\": say here which instructions such objects may use";
        else
            objects.push_back(object);
    }
    // The build was configured again since it was last built; the objects
    // that were built are still checked.
    if (!unbuilt.empty()) {
        std::string targets;
        for (const std::string& target : unbuiltTargets)
            targets += " " + target;
        ADD_FAILURE() << "not built yet:" << unbuilt << "\nbuild them with: cmake --build " << BUILD_DIRECTORY
                      << " --target" << targets;
    }
    return objects;
}

TEST(InstructionSets, EveryObjectUsesOnlyItsOwnInstructions)
{
    const auto objects = programObjects();
    std::map<Build, int> instructionsPerBuild;
    std::map<Build, int> wideInstructions;  // VEX-encoded
    std::vector<std::string> paths;
    for (const ProgramObject& object : objects)
        paths.push_back(object.path);
    std::vector<int> violations(objects.size());
    // (Objects that only hold embedded data have no instructions.)
    forEachInstruction(paths, [&](std::size_t i, const std::string& function, const std::string& line,
                                  const std::string& mnemonic, Extension needed) {
        const ProgramObject& object = objects[i];
        ++instructionsPerBuild[object.build];
        if (mnemonic[0] == 'v')
            ++wideInstructions[object.build];
        if (!allowed(object.build, needed) && ++violations[i] <= 10)
            ADD_FAILURE() << object.path << " (" << object.target << "), " << function << "\n  " << line
                          << "\n  needs " << extensionName(needed);
    });
    // The list really holds the libraries, and the wider builds really were
    // compiled with their flags.
    for (Build build : {Build::Baseline, Build::Sse3, Build::Sse41, Build::Avx, Build::Avx2Fma})
        EXPECT_GT(instructionsPerBuild[build], 0) << "no code for the build of " << namespaceOf(build);
    EXPECT_GT(wideInstructions[Build::Avx], 0);
    EXPECT_GT(wideInstructions[Build::Avx2Fma], 0);
    EXPECT_EQ(wideInstructions[Build::Baseline], 0);
}

// The SSE3 kernel level calls the SSE4.1 build's add, add-scalar, subtract,
// multiply and add-product, so the source that holds them must compile to SSE
// and SSE2 instructions in that build.
TEST(InstructionSets, Sse41ArithmeticRunsOnSse2Processors)
{
    int checked = 0;
    for (const ProgramObject& object : programObjects()) {
        const std::string suffix = "/arithmetic.cpp.o";
        const std::string& path = object.path;
        if (object.build != Build::Sse41 || path.size() < suffix.size() ||
            path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        ++checked;
        std::string functions;
        std::string lastFunction;
        const int instructions = forEachInstruction(
            {path}, [&](std::size_t, const std::string& function, const std::string& line, const std::string&,
                        Extension needed) {
                EXPECT_EQ(needed, Extension::Baseline) << function << "\n  " << line << "\n  needs "
                                                       << extensionName(needed);
                if (function != lastFunction)
                    functions += lastFunction = function;
            });
        EXPECT_GT(instructions, 0);
        for (const char* entry : {"vpAddInPlaceF32", "vpAddScalarInPlaceF32", "vpSubInPlaceF32", "vpMulInPlaceF32",
                                  "vpAddProductF32"})
            EXPECT_NE(functions.find(std::string("<vpSse41::") + entry), std::string::npos) << entry;
    }
    EXPECT_EQ(checked, 1) << "the SSE4.1 build's arithmetic object file was not found";
}

TEST(InstructionSets, WiderCodeDefinesSymbolsOnlyInItsNamespace)
{
    // One listing of all wider objects, each headed "<path>:" (an nm run
    // per object took most of a minute in all).
    const auto objects = programObjects();
    std::map<std::string, const ProgramObject*> byPath;
    std::string command = std::string(NM_PROGRAM) + " -C --defined-only";
    for (const ProgramObject& object : objects)
        if (object.build != Build::Baseline) {
            byPath[object.path] = &object;
            command += " " + quoted(object.path);
        }
    ASSERT_GT(byPath.size(), 1u);
    int exitCode = 0;
    const std::string symbols = runTool(command + " 2>&1", exitCode);
    ASSERT_EQ(exitCode, 0) << symbols;

    std::set<std::string> listed;
    const ProgramObject* object = nullptr;
    std::istringstream lines(symbols);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == ':') {
            const auto header = byPath.find(line.substr(0, line.size() - 1));
            if (header != byPath.end()) {
                object = header->second;
                listed.insert(header->first);
                continue;
            }
        }
        // "<address> <type> <name>"; lower-case types other than u, v, w, i are local.
        std::istringstream fields(line);
        std::string address;
        std::string type;
        fields >> address >> type;
        std::string name;
        std::getline(fields >> std::ws, name);
        if (type.size() != 1 || name.empty())
            continue;
        ASSERT_NE(object, nullptr) << "a symbol before the first object's name: " << line;
        const std::string nameSpace = namespaceOf(*object);
        const char t = type[0];
        const bool external = (t >= 'A' && t <= 'Z') || t == 'u' || t == 'v' || t == 'w' || t == 'i';
        // Function templates are listed with their return type first
        // ("int vpSse3::shape::f<...>(...)"): judge the qualified name.
        const std::size_t paren = name.find('(');
        const std::size_t qualified = name.find(" " + nameSpace);
        if (qualified != std::string::npos && qualified < paren)
            name.erase(0, qualified + 1);
        // DW.ref.* is the exception personality pointer, data shared by all code.
        if (external && name.rfind(nameSpace, 0) != 0 && name.rfind("DW.ref.", 0) != 0)
            ADD_FAILURE() << object->path << " (" << object->target << ") defines " << name << " outside "
                          << nameSpace;
    }
    std::string unlisted;
    for (const auto& [path, ignored] : byPath)
        if (listed.count(path) == 0)
            unlisted += "\n  " + path;
    EXPECT_TRUE(unlisted.empty()) << "objects missing from the symbol listing:" << unlisted;
}

}  // namespace
