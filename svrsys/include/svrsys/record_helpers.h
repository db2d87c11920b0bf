// Small operations on the protocol records that the database layer, the
// worker and the listener share: log-file information, record checks, the
// translation of the geometry library's status codes, calendar arithmetic and
// a few allocation and reset routines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/records.h"

// --- Log-file information ---------------------------------------------------
// Every operation but create and free answers -65 for a missing record or
// out/in pointer, then -249 when the record's tag is not "LoG".

// Allocates a zeroed record tagged "LoG". 0, -65, -999 out of memory.
int VKS_loginfo_create(LOGFILE** out);
// Overwrites the tag with "gOl" and frees the record; null is ignored.
void VKS_loginfo_free(LOGFILE* record);
int VKS_loginfo_get_id(const LOGFILE* record, int32_t* id);
// Copies the name into name (name_size bytes); -66 when it does not fit.
int VKS_loginfo_get_name(const LOGFILE* record, char* name, size_t name_size);
// -66 when the name does not fit the record (record unchanged).
int VKS_loginfo_set_name(LOGFILE* record, const char* name);
// type 2 for a layer target (flag 4), else 1; the names are copied out into
// buffers of at least 226 and 32 bytes respectively.
int VKS_loginfo_get_target_object(const LOGFILE* record, int32_t* type, char* table, size_t table_size,
                                  char* column, size_t column_size);
// type 1 (table) or 2 (layer, needs a non-empty column: else -66); a missing
// table or another type gives -65. Flag bits 1 and 8 are kept.
int VKS_loginfo_set_target_object(LOGFILE* record, int32_t type, const char* table, const char* column);
// 1 persistent, 2 temporary.
int VKS_loginfo_get_persistence(const LOGFILE* record, int32_t* persistence);
// 1 sets flag bit 1, 2 clears it; other values give -66.
int VKS_loginfo_set_persistence(LOGFILE* record, int32_t persistence);

// --- Record checks -----------------------------------------------------------

// Decodes the layer's grid sizes into a grid type (1: a grid; 0 and -1 to -4:
// other spatial-index kinds; -5 undecodable) and up to three sizes, and with
// a non-zero check flag checks them. 0 or a status code.
int VKS_verify_layer_grid(const LAYER* layer, int32_t* grid_type, double* size1, double* size2, double* size3,
                          int check);
// The spatial-index kind of a layer record (1 a grid; 0 and -1 to -4 the
// other kinds, -1 none) with its three sizes, shared by the client library
// and the worker. 0 or VKS_verify_layer_grid's code (no checks are made).
int VKS_layerinfo_get_spatial_index(const LAYER* layer, int32_t* index_type, double* size1, double* size2,
                                    double* size3);
int VKS_verify_registration(const REGISTRATION* registration);
int VKS_verify_version(const VERSION* version);
int VKS_verify_locator(const LOCATOR* locator);

// --- Status translation --------------------------------------------------------

// The system's status code for a status of the geometry library; 0 for 0;
// -1 for a code the table lacks.
int VKS_map_shape_error_to_vak(int geometry_status);

// --- Calendar ------------------------------------------------------------------

// Weekday 0 (Sunday) to 6 of a date (month 1-12); -1 for a month outside 1-12.
int VKS_get_day_of_week(int month, int day, int year);
// Ordinal day (1 for 1 January); -1 for a month outside 1-12.
int VKS_get_day_of_year(int month, int day, int year);
// The days of a month (1-12) of a year of the Gregorian calendar; -1 for a
// month outside 1-12.
int VKS_days_in_month(int64_t year, int month);

// The microseconds of a date's second, 0 to 999,999. The calendar record has
// no field of its own for them: its daylight-saving flag carries them as
// -1 - microseconds (-2 to -1,000,000). The C library reads any negative
// flag as "not known", as it reads the -1 of a whole second, so a program
// that passes the record to mktime or strftime sees the same date. A flag
// of -1, of 0 or more, or below -1,000,000 means no fraction.
int32_t VKS_date_microseconds(const VK_DATE& date);
// Sets them (a value outside 0-999,999 is taken as 0); the flag becomes -1
// for 0, as every whole-second date read from the database has it.
void VKS_date_set_microseconds(VK_DATE* date, int32_t microseconds);

// --- Other -----------------------------------------------------------------------

// Frees the band-number list, then the record; null is ignored.
void VKS_rasconstraint_free(RASCONSTRAINT* record);
// 1 when a raster column (type 9) has its indicator at 2, else 0.
int VKS_raster_present(const ROW_POINTERS* row);
// 1 when two raster cell sizes are equal within the precision that the
// magnitudes allow, else 0; 0 when a or b is not positive.
int VKS_cell_size_equal(double a, double b, double reference);
// One block of count string pointers followed by count buffers of size bytes
// (zeroed), pointer i aimed at buffer i. The caller frees the block with
// free(). 0; -65; -66 for count or size below 1; -1 out of memory.
int VKS_allocate_string_array(char*** out, int32_t count, int32_t size);
// No columns, no construct, query type 4, the five clause fields after it
// zero; the leading word is left alone. Null is ignored.
void VKS_initialize_queryinfo(VK_QUERYINFO* info);
