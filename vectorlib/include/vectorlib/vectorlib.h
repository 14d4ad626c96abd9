#pragma once

// All of the vector library's public declarations.

#include "vectorlib/types.h"
#include "vectorlib/builds.h"
#include "vectorlib/cpu_features.h"
#include "vectorlib/magnitude.h"
