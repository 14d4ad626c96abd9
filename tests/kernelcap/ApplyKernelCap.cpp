// Linked into the foundation's and the engines' test binaries: caps the kernel
// level before main when SORVI_KERNEL_CAP is set, so one binary covers every
// level as separate test entries. Whichever static initialiser runs first,
// the table ends at the capped level, since later calls never raise it.

#include "foundation/KernelTable.h"
#include "foundation/KernelTableTesting.h"

namespace {
const bool kernelCapApplied = (initKernelTable(kernelCapForTesting()), true);
} // namespace
