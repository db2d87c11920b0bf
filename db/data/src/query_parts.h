// Shared steps of the query set-up.
#pragma once

struct db_stream;
struct LAYER;

// 0 when the layer's table is one of the stream's queried tables; -24.
int db_stream_check_layer_table(db_stream* stream, const LAYER* layer);
// Sets or checks the stream's layer from the tables the spatial filters
// name. 0; -24 another layer; -77 load-only; -17 filters without a layer;
// the lookup's codes.
int db_stream_resolve_filter_layers(db_stream* stream);
