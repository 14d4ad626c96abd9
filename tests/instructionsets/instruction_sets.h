#pragma once

// Which instruction-set extension an x86-64 instruction needs, judged from
// its AT&T mnemonic and operands as objdump prints them.

#include <string>
#include <string_view>

enum class Extension
{
    Baseline,  // x86-64 with SSE and SSE2
    Sse3,
    Ssse3,
    Sse41,
    Avx,
    Avx2,
    Fma,
    Avx512,
    Other,  // SSE4.2, POPCNT, BMI, AES, F16C and the like
};

const char* extensionName(Extension e);

Extension requiredExtension(std::string_view mnemonic, std::string_view operands);

// What an object was compiled for, and so what it may use.
enum class Build
{
    Baseline,
    Sse3,     // -msse3
    Sse41,    // -mssse3 -msse4.1
    Avx,      // -mavx
    Avx2Fma,  // -mavx2 -mfma
};

bool allowed(Build build, Extension e);

// Splits one instruction line of `objdump -d --no-show-raw-insn` ("  1c:\tvmulps %xmm1,...")
// into mnemonic and operands, dropping prefixes such as rep, lock, cs or data16.
// False for lines that hold no instruction.
bool parseInstructionLine(std::string_view line, std::string& mnemonic, std::string& operands);

// The build a compile command asks for, from its -m options: none, -msse3,
// -mssse3 -msse4.1, -mavx, or -mavx2 -mfma. False for any other set of -m
// options (the test must first be told what such an object may use).
bool buildOfCompileCommand(std::string_view command, Build& build, std::string& machineOptions);
