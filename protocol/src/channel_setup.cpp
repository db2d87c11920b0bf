// Setting up the memory channels of a connection.
#include "protocol/channel_setup.h"

int CH_CMEM_readjust_chanlsys(CHANL_IO* worker, CHANL_IO* host) { return CH_cmem_link(worker, host); }

int SHM_server_init(int sock, SHM_IO** out) { return shm_offer(sock, out); }

int SHM_client_init(int sock, SHM_IO** out) { return shm_accept(sock, out); }

int CH_reset_shared_chanl_io(CHANL_IO* ch, SHM_IO* io, int32_t client_pid) {
  if (io == nullptr) return -1;
  // The section's peer must be the client this worker serves, not merely a
  // process of the same user.
  if (client_pid != 0 && io->peer_pid != client_pid) return -1;
  return CH_attach_shm(ch, io);
}
