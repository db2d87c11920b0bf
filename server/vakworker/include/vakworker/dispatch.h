// The command loop and its dispatch table.
//
// Every request starts with a command code 0..218. The loop counts the request
// in the worker's process record and calls the handler the table holds for
// the code. A handler reads the command's records, calls the operation, and
// writes the int32 return code and, only when it is 0, the results. A record
// that cannot be read makes the handler answer -10 without calling the
// operation.
//
// The table is filled by one registration function per command family
// (session commands, streams, layers, ...), each in its own source file, and
// always by the code's name from protocol/commands.h (`table[command::QueryLayer]`),
// so that searching a command's name leads from the client to its handler.
// Every code has a handler of its own unless kUnsupportedCommands lists it;
// the listed codes answer -88 (not supported). The dispatch test holds the
// table to that.
#pragma once

#include <array>
#include <cstdint>

#include "protocol/channel.h"
#include "protocol/commands.h"

struct server_handle;

namespace vak::worker {

inline constexpr int32_t kCommandCount = command::kCount;

// The codes the worker answers with -88 on purpose. None at present: every
// command of the protocol is served.
inline constexpr std::array<command::Code, 0> kUnsupportedCommands{};

using CommandHandler = int (*)(server_handle* handle);
using CommandTable = std::array<CommandHandler, kCommandCount>;

// The table, filled once on first use.
const CommandTable& command_handlers();

// The handler of every code that is not built: answers -88. The request's
// records cannot be read by a handler that does not know them, so the client
// must not send more on the same connection after this answer.
int SV_not_supported(server_handle* handle);

// Command families. Each registers its handlers into the table.
void register_session_commands(CommandTable& table);
void register_stream_commands(CommandTable& table);
void register_lock_commands(CommandTable& table);
void register_row_lock_commands(CommandTable& table);
void register_layer_commands(CommandTable& table);
void register_table_commands(CommandTable& table);
void register_registration_commands(CommandTable& table);
void register_query_commands(CommandTable& table);
void register_edit_commands(CommandTable& table);
void register_state_commands(CommandTable& table);
void register_version_commands(CommandTable& table);
void register_log_commands(CommandTable& table);
void register_sref_commands(CommandTable& table);
void register_metadata_commands(CommandTable& table);
void register_locator_commands(CommandTable& table);
void register_table_index_commands(CommandTable& table);
void register_raster_tile_commands(CommandTable& table);
void register_raster_commands(CommandTable& table);
void register_ssa_commands(CommandTable& table);

}  // namespace vak::worker

// Reads the next command code into handle->command (and *code). 0 or -1.
int command_read(server_handle* handle, int32_t* code);

// Writes a return code. When the peer has reset or closed the connection
// (ECONNRESET, ECONNABORTED, ENETRESET, EPIPE) the worker ends with exit
// code 2; another failure is reported and the handler goes on. 0 or -10.
int return_code_write(CHANL_IO* channel, int32_t code);

// Serves requests until the connection ends; never returns.
[[noreturn]] void command_loop(server_handle* handle);
