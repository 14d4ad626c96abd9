#pragma once

#include "musictheory/Chord.h"
#include "musictheory/Exceptions.h"
#include "musictheory/Interval.h"
#include "musictheory/PitchClass.h"
#include "musictheory/Scale.h"
