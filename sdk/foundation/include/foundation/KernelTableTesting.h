#pragma once

#include "foundation/KernelTable.h"

// For tests only: return the table to its never-set-up state, and run the
// set-up against given processor features instead of the real processor.
void resetKernelTableForTesting();
void initKernelTableWithFeatures(int iMaxLevel, const ProcessorFeatures& features);
