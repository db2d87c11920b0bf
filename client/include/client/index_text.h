// Spatial-index texts: what a tool's user writes for a layer's spatial index,
// the kind and grid-size array a layer record carries, and the text shown
// back.
//
// Kinds (the value of a layer record's first grid size when it is not a
// positive grid size, and what VKS_layerinfo_get_spatial_index answers):
//
//   text                          kind   grid sizes in the layer record
//   <g0>[,<g1>[,<g2>]]              1    g0, g1, g2 (missing ones 0)
//   GRID,<g0>[,<g1>[,<g2>]]         1    likewise
//   VOREDE                          0    0, 0, 0: the storage keyword's index
//   NONE                           -1    -1, 0, 0: no spatial index
//   RTREE                          -2    -2, 0, 0
//   FIXED,<level>                  -3    -3, level, 0
//   HYBRID,<level>,<tiles>         -4    -4, level, tiles
//   (nothing given)                -5    no array: the layer keeps its sizes
//
// Words are matched without regard to case; blanks around a word or a number
// are allowed. A grid's first size must be above 0 and the others 0 or above;
// a level is a whole number from 1 to 32 and a number of tiles a whole number
// of 1 or more. Anything else (an empty text, a missing or extra value, a
// word with values it does not take, a number with trailing characters) is
// refused.
#pragma once

#include <cstdint>

#include "base/records.h"

inline constexpr int32_t VK_SPATIAL_INDEX_GRID = 1;
inline constexpr int32_t VK_SPATIAL_INDEX_VOREDE = 0;
inline constexpr int32_t VK_SPATIAL_INDEX_NONE = -1;
inline constexpr int32_t VK_SPATIAL_INDEX_RTREE = -2;
inline constexpr int32_t VK_SPATIAL_INDEX_FIXED = -3;
inline constexpr int32_t VK_SPATIAL_INDEX_HYBRID = -4;
inline constexpr int32_t VK_SPATIAL_INDEX_NOT_GIVEN = -5;

// One value of a spatial-index text: whether it was written and its value.
struct VK_SPATIAL_INDEX_PARAM {
  int32_t given;
  double value;
};

// Parses `text` into its kind and up to three values (grid sizes; level and
// tiles). 0; -65 for a null argument; -66 for a refused text (the kind is
// then VK_SPATIAL_INDEX_NOT_GIVEN and the values are cleared).
int VKS_parse_spatial_index_parameters(const char* text, int32_t* kind, VK_SPATIAL_INDEX_PARAM params[3]);

// The three grid sizes a layer record carries for a parsed kind and its
// values (the table above). 0; -65 for a null argument; -66 for a kind
// outside 1 to -4 (VK_SPATIAL_INDEX_NOT_GIVEN has no array).
int VKS_spatial_index_params_to_array(int32_t kind, const VK_SPATIAL_INDEX_PARAM params[3], double sizes[3]);

// The text of a kind and the sizes VKS_layerinfo_get_spatial_index gives for
// it: "GRID,<g0>[,<g1>[,<g2>]]" (trailing zero sizes left out, numbers in
// their shortest exact form), "VOREDE", "NONE", "RTREE", "FIXED,<level>",
// "HYBRID,<level>,<tiles>". The text parses back to the same kind and array.
// 0; -65 for a null argument; -66 for an unknown kind or a text that does
// not fit `size` bytes (the output is then empty).
int VKS_decode_spatial_index_parameters(int32_t kind, double size1, double size2, double size3, char* text,
                                        int size);

// The text of a layer record's spatial index (VKS_layerinfo_get_spatial_index
// then VKS_decode_spatial_index_parameters).
int VKS_layerinfo_spatial_index_text(const LAYER* layer, char* text, int size);

// Stores a grid-size array (from VKS_spatial_index_params_to_array, or plain
// grid sizes) on the layer record. 0 or -65.
int VK_layerinfo_set_grid_sizes(LAYER* layer, double size1, double size2, double size3);
int VK_layerinfo_get_grid_sizes(const LAYER* layer, double* size1, double* size2, double* size3);
