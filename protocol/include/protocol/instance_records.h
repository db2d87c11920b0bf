// The instance records: what the listener reports to an administrative
// client (configuration, status, connected users, per-worker statistics and
// lock lists).
//
// They travel only in XDR, so the XDR field order below is the wire format;
// the structures are the memory layouts the filters read and write. Texts
// decode into the records' own fixed fields and never past them: a text that
// does not fit is cut at the field (user records) or refused (the 512-byte
// paths, whose senders never exceed 511 characters).
#pragma once

#include <rpc/xdr.h>

#include <cstdint>

#include "base/records.h"

struct VK_INSTANCE_CONFIG;
struct SM_PINFO;

namespace vak::instance {
inline constexpr int kConfigParameters = 27;
inline constexpr int kConfigPathSize = 512;
inline constexpr int kUserTextSize = 33;
inline constexpr int kUserTextBound = 512;  // the filter's bound on the wire
inline constexpr int32_t kListenerAccepting = 1;
inline constexpr int32_t kListenerPaused = 2;
}  // namespace vak::instance

// The administrative form of the instance configuration, 1668 bytes.
//   parameters: CONNECTIONS, LOCKS, STATELOCKS, MAXTABLELOCKS, OBJECTLOCKS,
//   TIMEOUT, MINBUFSIZE, MAXBUFSIZE, MINBUFOBJECTS, 0, MAXBLOBSIZE, BLOBMEM,
//   AUTOCOMMIT, MAXINITIALFEATS, MAXDISTINCT, MAXSTREAMS, STREAMPOOLSIZE,
//   LAYERS, REGISTRATIONS, RASTERCOLUMNS, SHAPEPTSBUFSIZE, ATTRBUFSIZE,
//   BLOBBUFSIZE, RASTERBUFSIZE, MAXARRAYSIZE, MAXARRAYBYTES, MAXTIMEDIFF.
// XDR: the 27 parameters, the three paths (strings of 512), DBMS id, number of
// workers running, DBMS properties (the higher offset first), STATECACHING,
// TCPKEEPALIVE, READONLY.
struct instance_config_report {
  int32_t parameters[vak::instance::kConfigParameters];  // 0
  char home_path[vak::instance::kConfigPathSize];        // 108
  char log_path[vak::instance::kConfigPathSize];         // 620, "UNUSED"
  char tmp_path[vak::instance::kConfigPathSize];         // 1132
  int32_t dbms_id;                                       // 1644
  int32_t dbms_properties;                               // 1648
  int32_t workers_running;                               // 1652
  int32_t state_caching;                                 // 1656
  int32_t tcp_keepalive;                                 // 1660
  int32_t read_only;                                     // 1664
};
static_assert(sizeof(instance_config_report) == 1668);

// The instance status, 120 bytes.
struct VK_INSTANCE_STATUS {
  RELEASE release;          // the server's release: 8, 3, 0, 83002 and the DBMS revision
  int32_t workers_running;  // 112
  int32_t listener_state;   // 116: 1 accepting, 2 paused
};
static_assert(sizeof(VK_INSTANCE_STATUS) == 120);

// One connected client, 112 bytes.
struct VK_INSTANCE_USER {
  int32_t server_id;        // the client's worker
  int32_t connection_word;  // 0 when the client asked for native records, else 1
  int32_t connection_time;
  char client_text[vak::instance::kUserTextSize];  // the request's identification text
  char host[vak::instance::kUserTextSize];
  char user[vak::instance::kUserTextSize];
};
static_assert(sizeof(VK_INSTANCE_USER) == 112);

// One worker's statistics, 36 bytes: the server id and the eight activity
// counters of its process record.
struct VK_INSTANCE_STATS {
  int32_t server_id;
  int32_t round_trips;
  int32_t features_read;
  int32_t features_written;
  int32_t locks;
  int32_t buffers;
  int32_t partial_buffers;
  int32_t buffered_features;
  int32_t buffered_kb;
};
static_assert(sizeof(VK_INSTANCE_STATS) == 36);

// One layer lock, 12 bytes.
struct VK_INSTANCE_LOCK {
  int32_t pid;
  int16_t layer_id;
  int32_t lock_type;
};
static_assert(sizeof(VK_INSTANCE_LOCK) == 12);

// One state, table or version lock, 12 bytes.
struct VK_INSTANCE_TABLE_LOCK {
  int32_t holder;     // the holder's process id (version locks: the holder's id)
  int32_t object_id;  // state id, registration id or version id
  int16_t lock_type;
};
static_assert(sizeof(VK_INSTANCE_TABLE_LOCK) == 12);
using VK_INSTANCE_VERSION_LOCK = VK_INSTANCE_TABLE_LOCK;

// XDR filters: 1 on success, 0 at the first field that fails.
bool_t xdr_VK_INSTANCE_CONFIG(XDR* xdrs, instance_config_report* config);
bool_t xdr_VK_INSTANCE_STATUS(XDR* xdrs, VK_INSTANCE_STATUS* status);
bool_t xdr_VK_INSTANCE_USER(XDR* xdrs, VK_INSTANCE_USER* user);
bool_t xdr_VK_INSTANCE_STATS(XDR* xdrs, VK_INSTANCE_STATS* stats);
bool_t xdr_VK_INSTANCE_LOCK(XDR* xdrs, VK_INSTANCE_LOCK* lock);
bool_t xdr_VK_INSTANCE_TABLE_LOCK(XDR* xdrs, VK_INSTANCE_TABLE_LOCK* lock);
bool_t xdr_VK_INSTANCE_VERSION_LOCK(XDR* xdrs, VK_INSTANCE_VERSION_LOCK* lock);

namespace vak::instance {

// The report of a configuration: the parameters in the report's order (the
// slot after MINBUFOBJECTS 0), the home and temporary paths, "UNUSED" for the
// log path, the DBMS facts and flags, and the number of workers running.
instance_config_report make_config_report(const VK_INSTANCE_CONFIG& config, int32_t workers_running);

// A worker's statistics from its process record.
VK_INSTANCE_STATS make_stats(const SM_PINFO& process);

}  // namespace vak::instance
