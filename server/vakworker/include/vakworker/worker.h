// The worker's entry: one client connection from the listener's start-up
// values to the end of the process.
#pragma once

#include <cstdint>

#include "protocol/hosted_worker.h"  // worker_args

// Serves one client and ends the process itself; never returns.
//
// argv: 1 instance ("null=instance" for none), 2 client host, 3 connect
// string (database[;client code page[;language[.code page]]], "null=database"
// for the empty name), 4 user ("null=user" for none), 5 shared-memory channel
// name ("NO_shared_memory_chanl_io" for none), 6 stop-semaphore name,
// 7 answer pipe (the worker writes), 8 start-up pipe (the worker reads).
// The password and every setting arrive on the start-up pipe, never on the
// command line.
//
// Hosted (argument 6 "This_is_a_threaded_vakworker", host_channel set):
// arguments 7 and 8 are the pipes' descriptor numbers, eight segment sizes
// follow the start-up values, the worker builds a private segment seeded
// from the database, speaks over the host's memory channel, and its end
// ends only its thread (its record, database connection and pipes freed).
extern "C" [[noreturn]] void S_vakworker_main(worker_args* args);

namespace vak::worker {

// The worker's exit codes.
enum ExitCode : int {
  kExitShutdown = 0,          // Shutdown, or stopped through the stop semaphore
  kExitArguments = 1,         // argument count not 9
  kExitPipes = 2,             // start-up pipes; a broken client seen on a write
  kExitDatabase = 3,          // database connection
  kExitSharedMemory = 4,      // shared segment or process record
  kExitHandle = 5,            // the connection record cannot be allocated
  kExitClient = 6,            // client connection or channel
  kExitLogFiles = 7,          // log-file tables or log-file system
  kExitHandshake = 8,         // handshake not written; command code not read
  kExitBadCommand = 9,        // command code outside 0..218
  kExitRegistry = 10,         // registration cache; hosted: registrations not seeded
  kExitLayerIds = 11,         // hosted: layer ids not seeded
  kExitMetadataIds = 12,      // hosted: metadata ids not seeded
  kExitRasterColumnIds = 13,  // hosted: raster-column ids not seeded
  kExitVersionIds = 14,       // hosted: state and version ids not seeded
  kExitLocatorIds = 15,       // hosted: locator ids not seeded
  kExitMessageTable = 16,     // message table unreadable for another reason
};

// Start-up values of the connection kinds (start-up value 2).
enum ConnectionType : int32_t {
  kConnectHandedSocket = 1,  // the listener hands the accepted socket over
  kConnectOwnPort = 2,       // the worker listens on its own port, reports 0
  kConnectReportedPort = 3,  // the worker listens on its own port, reports it
  kConnectSharedMemory = 4,  // shared-memory channel to a local client
  kConnectThreaded = 5,      // in-process memory channel (threaded host)
};

}  // namespace vak::worker
