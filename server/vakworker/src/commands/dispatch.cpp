// The dispatch table: one slot per command code, filled by the command
// families' registration functions.
#include "vakworker/dispatch.h"

#include "svrsys/status.h"
#include "vakworker/server_handle.h"

namespace vak::worker {

int SV_not_supported(server_handle* handle) {
  return_code_write(handle->channel, VK_NOT_SUPPORTED);
  return VK_NOT_SUPPORTED;
}

const CommandTable& command_handlers() {
  static const CommandTable table = [] {
    CommandTable t;
    t.fill(&SV_not_supported);
    // One line per command family.
    register_session_commands(t);
    register_stream_commands(t);
    register_lock_commands(t);
    register_row_lock_commands(t);
    register_layer_commands(t);
    register_table_commands(t);
    register_registration_commands(t);
    register_query_commands(t);
    register_edit_commands(t);
    register_state_commands(t);
    register_version_commands(t);
    register_log_commands(t);
    register_sref_commands(t);
    register_metadata_commands(t);
    register_locator_commands(t);
    register_table_index_commands(t);
    register_raster_tile_commands(t);
    register_raster_commands(t);
    register_ssa_commands(t);
    return t;
  }();
  return table;
}

}  // namespace vak::worker
