// The instance parameters read from "portierd.defs" in the etc folder of the
// instance's home directory.
#pragma once

#include <cstdint>

struct SM_MASTER;      // the process's handle on the instance's shared segment
struct db_connection;  // the listener's DBA connection

inline constexpr int kInstancePathSize = 512;

struct VK_INSTANCE_CONFIG {
  // The 26 parameters, in this order (named after their keywords).
  int32_t connections;
  int32_t locks;
  int32_t statelocks;
  int32_t maxtablelocks;
  int32_t objectlocks;
  int32_t layers;
  int32_t registrations;
  int32_t rastercolumns;
  int32_t timeout;
  int32_t minbufsize;
  int32_t maxbufsize;
  int32_t minbufobjects;
  int32_t maxblobsize;
  int32_t blobmem;
  int32_t autocommit;
  int32_t maxinitialfeats;
  int32_t maxdistinct;
  int32_t maxstreams;
  int32_t streampoolsize;
  int32_t shapeptsbufsize;
  int32_t attrbufsize;
  int32_t blobbufsize;
  int32_t rasterbufsize;
  int32_t maxarraysize;
  int32_t maxarraybytes;
  int32_t maxtimediff;
  int32_t log_stream;  // the listener's open log stream; never touched by the reader
  char home_path[kInstancePathSize];
  char log_path[kInstancePathSize];  // "UNUSED"
  char tmp_path[kInstancePathSize];
  int32_t dbms_id;                  // filled by the listener
  int32_t dbms_properties;          // filled by the listener
  int32_t state_caching;            // 0 or 1, default 1
  int32_t tcp_keepalive;            // 0 or 1, default 0
  unsigned char codepage_head[20];  // leading fields of the listener's code-page record
  void* client_table_begin;         // the listener's table of running workers
  void* client_table_end;
  int32_t server_count;
  SM_MASTER* shared_master;       // set by SM_master_create in the listener
  db_connection* dba_connection;  // the listener's DBA connection
  int32_t read_only;              // 0 or 1, default 0
  // The listener's own limits on connections that have not finished their
  // handshake (never handed to workers):
  int32_t login_timeout;  // LOGINTIMEOUT: seconds for each handshake request, 1..60, default 5
  int32_t login_queue;    // LOGINQUEUE: connections held at once, 8..4096, default 256
  // The worker's bound on a shape received from a client.
  int32_t maxshapepoints;  // MAXSHAPEPOINTS: points, 1000..100000000, default 1000000
};

// The bounds of LOGINTIMEOUT and LOGINQUEUE: a value outside is held at the
// nearer bound.
inline constexpr int32_t kLoginTimeoutMin = 1, kLoginTimeoutMax = 60;
inline constexpr int32_t kLoginQueueMin = 8, kLoginQueueMax = 4096;
inline constexpr int32_t kMaxShapePointsDefault = 1000000;
// MAXARRAYBYTES bounds every array a client sizes by its own count; 0 in the
// file counts as not given (the default), never as no bound.
inline constexpr int32_t kMaxArrayBytesDefault = 550000;
inline constexpr int32_t kMaxShapePointsMin = 1000, kMaxShapePointsMax = 100000000;

// The directory used when neither VAKTMP, TEMP nor TMP is set.
inline constexpr const char* kDefaultTempDirectory = "/tmp";

// Fills the record from the defaults, the environment and the parameter file
// (a missing file keeps the defaults). The caller may preset home_path.
// With quiet 0, keywords that were not found are reported on the standard
// error stream. 0, or -1 when the home directory cannot be found or (not
// quiet) the array buffer sizes are inconsistent.
int read_configuration(VK_INSTANCE_CONFIG* config, int quiet);

// Copies VAKHOME into home_path; -1 (home_path emptied) when it is not set
// or does not fit.
int get_home_path(VK_INSTANCE_CONFIG* config);
// Sets log_path to "UNUSED"; 0.
int get_log_path(VK_INSTANCE_CONFIG* config);
// Copies VAKTMP into tmp_path, or the default directory with a warning; 0.
int get_tmp_path(VK_INSTANCE_CONFIG* config);

// Checks that the directory exists and grants read and write access; one
// trailing '/' is removed from the caller's string first. 0; the C library's
// error number when the path cannot be examined; VKS_PATH_REFUSED (-2) when it is no directory
// or lacks access. Messages on the standard error stream unless quiet.
inline constexpr int VKS_PATH_REFUSED = -2;
int validate_path(char* path, int quiet);
int validate_read_only_path(char* path, int quiet);
