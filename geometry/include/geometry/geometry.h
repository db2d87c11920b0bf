// The whole geometry library.
#pragma once

#include "geometry/accessors.h"
#include "geometry/cluster.h"
#include "geometry/coordref.h"
#include "geometry/editing.h"
#include "geometry/envelope.h"
#include "geometry/fg_error.h"
#include "geometry/generators.h"
#include "geometry/measure.h"
#include "geometry/rings.h"
#include "geometry/segment.h"
#include "geometry/shape.h"
#include "geometry/staged.h"
#include "geometry/types.h"
#include "geometry/units.h"
#include "geometry/verify.h"
#include "geometry/zad.h"
