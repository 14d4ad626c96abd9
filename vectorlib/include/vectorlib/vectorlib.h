#pragma once

// All of the vector library's public declarations.

#include "vectorlib/types.h"
#include "vectorlib/builds.h"
#include "vectorlib/cpu_features.h"
#include "vectorlib/arithmetic.h"
#include "vectorlib/div_sqrt.h"
#include "vectorlib/dispatch.h"
#include "vectorlib/division.h"
#include "vectorlib/magnitude.h"
#include "vectorlib/explog.h"
#include "vectorlib/extrema.h"
#include "vectorlib/ln_kernels.h"
#include "vectorlib/memory.h"
#include "vectorlib/phase.h"
#include "vectorlib/products.h"
#include "vectorlib/real_fft.h"
#include "vectorlib/sincos.h"
#include "vectorlib/statistics.h"
