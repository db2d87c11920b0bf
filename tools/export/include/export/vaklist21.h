// The inspection tool's printers for release 2.1 files: the describe block
// (file, header, dataset block, layer block, column table), the per-feature
// listing with its attribute values, and the statistics scan with its
// report. Every line's wording and alignment is the tool's output format.
//
// World coordinates come from VKX21_system_to_world (snapped to the file's
// rounding step); z values, lengths and areas are divided by the system
// units. Types, unit types, permissions and maintenance codes outside their
// tables print "Unknown".
#pragma once

#include <cstdint>
#include <cstdio>

#include "export/vakx21.h"

// Statistics of a 2.1 scan; the envelope, areas and lengths in system units.
struct VKX21_STATS {
  uint32_t total;
  uint32_t by_type[8];  // index 1 to 7: the feature types
  ENVELOPE envelope;
  uint32_t lowest_feature;
  uint32_t highest_feature;
  uint32_t smallest_points;
  uint32_t largest_points;
  double average_points;
  double min_area;
  double max_area;
  double average_area;
  double min_length;
  double max_length;
  double average_length;
};

// The printers' stream (standard error when null).
int vaklist21_set_output(FILE* fp);
FILE* vaklist21_output();

int vakxpeek_describe21(vakx21file* h);
void vakxpeek_print_header21(vakx21file* h);
int vaklist21_dataset(const VAKX21_DATASET* d);
int vaklist21_layer(const VAKX21_LAYER* l, int32_t system_units);
// 0; -1 without a list.
int vaklist21_columns(const VAKX21_COLUMN_LIST* list);
// Every column's value (a blob's bytes are freed once shown): 0; -1.
int vaklist21_values(VAKX21_COLUMN_LIST* list);
void vaklist21_feature(const COMP_FEATURE21* f, const VAKX21_DATASET* d);
// The entity letters of 2.1 entity flags into buffer (at least 10 bytes).
char* vaklist21_entity_letters(int32_t flags, char* buffer);
const char* vaklist21_units_name(int32_t unit_type);
const char* vaklist21_type_name(int type);

// The scan: every record read, listed as `flags` ask (VKX_LIST_BOTH,
// VKX_LIST_SHAPES, VKX_LIST_ATTRIBUTES) and counted. 0 at the clean end of
// the file, else the first failing status (-1 not decoding or a value
// unreadable, -13, -156 a damaged or oversized record).
int VKX21_get_statistics(vakx21file* h, unsigned flags, VKX21_STATS* out);
int vaklist21_stats(const VAKX21_DATASET* d, const VKX21_STATS* s);
int vakxpeek_stats21(vakx21file* h, unsigned flags);
// 1 for the statuses of a shape that fails verification.
int vakxpeek_is_shape_error(int status);
