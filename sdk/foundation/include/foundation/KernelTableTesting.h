#pragma once

#include "foundation/KernelTable.h"

// For tests only: return the table to its never-set-up state, and run the
// set-up against given processor features instead of the real processor.
void resetKernelTableForTesting();
void initKernelTableWithFeatures(int iMaxLevel, const ProcessorFeatures& features);

// The cap a test process runs under: the environment variable
// SORVI_KERNEL_CAP when it holds a number, else -1 (no cap). Lets one test
// binary run at every kernel level as separate test entries.
int kernelCapForTesting();

// Returns the table to the test process's level after a test changed it.
void restoreKernelTableForTesting();
