// Storage tuning of an instance and of its tables: the VOREDE table's import
// from and export to a file of the instance's etc folder, the conversion of
// a layer's or a table's storage to a binary form, and the DBMS-side
// dimension table of a query stream.
//
// Both VOREDE transfers belong to the administrative user: the file lives in
// the server's own folder, so any other user gets -25 before it is named.
// The conversions and the dimension table need no work in this DBMS (the
// database layer answers 0), but the conversions still take their lock, so a
// layer or table another connection holds reports the conflict and nothing
// changes.
#pragma once

#include <cstdint>

#include "vakworker/server_handle.h"

// The three texts that describe a failed import (each 32 bytes).
struct vorede_import_texts {
  char keyword[32] = {};
  char parameter_name[32] = {};
  char config_string[32] = {};
};

// Replaces the VOREDE table's rows with those of <home>/etc/<file>. The
// texts stay empty unless a row's insert failed.
int vorede_import(server_handle* handle, const char* file_name, vorede_import_texts* texts);
// Writes the table to <home>/etc/<file>.
int vorede_export(server_handle* handle, const char* file_name);

// Under the connection's exclusive layer lock: -21 when a stream of the
// connection uses the layer, -49 when another connection holds a lock on it.
int layer_convert_binary(server_handle* handle, const char* table, const char* column, int32_t kind);
// Under the exclusive table lock: -248 when another connection holds it,
// -289 without the application ids the table asks for.
int table_convert_binary(server_handle* handle, const char* table, int32_t kind);
// The stream's dimension table: -107 for an unknown stream.
int update_sdo_dim_table(server_handle* handle, int32_t stream_id, const char* text);
