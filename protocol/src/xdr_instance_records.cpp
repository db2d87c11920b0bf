// The instance records over the XDR transport, one record per call.
#include "protocol/xdr_instance_records.h"

#include "svrsys/status.h"

namespace {

// A null record is told apart from the other failures: it gives VK_INVALID_POINTER, while a null
// io or a failed filter gives -1.
template <class R>
int write_record(XDR_IO* io, const R* r, bool_t (*filter)(XDR*, R*)) {
  if (r == nullptr) return vak::VK_INVALID_POINTER;
  if (io == nullptr) return -1;
  vak::xdr::begin_write(io);
  // The filter serves both directions and takes a non-const pointer, so it works on a copy. The
  // copy is shallow: pointers inside it still lead to the caller's data.
  R copy = *r;
  return filter(&io->stream, &copy) ? 0 : -1;
}

template <class R>
int read_record(XDR_IO* io, R* r, bool_t (*filter)(XDR*, R*)) {
  if (r == nullptr) return vak::VK_INVALID_POINTER;
  if (io == nullptr || vak::xdr::begin_read(io) != 0) return -1;
  // end_read gets the outcome of the filter even when that failed, so a begun read is always
  // ended; only a failed begin_read skips it.
  return vak::xdr::end_read(io, filter(&io->stream, r) ? 0 : -1);
}

}  // namespace

#define VAK_XDR_INSTANCE(name, Type, filter)                                      \
  int XDR_read_##name(XDR_IO* io, Type* r) { return read_record(io, r, filter); } \
  int XDR_write_##name(XDR_IO* io, const Type* r) { return write_record(io, r, filter); }

// The state lock and table lock entries differ in name only: both use the same type and filter.
VAK_XDR_INSTANCE(vk_instance_config, instance_config_report, xdr_VK_INSTANCE_CONFIG)
VAK_XDR_INSTANCE(vk_instance_status, VK_INSTANCE_STATUS, xdr_VK_INSTANCE_STATUS)
VAK_XDR_INSTANCE(vk_instance_stats, VK_INSTANCE_STATS, xdr_VK_INSTANCE_STATS)
VAK_XDR_INSTANCE(vk_instance_user, VK_INSTANCE_USER, xdr_VK_INSTANCE_USER)
VAK_XDR_INSTANCE(vk_instance_lock, VK_INSTANCE_LOCK, xdr_VK_INSTANCE_LOCK)
VAK_XDR_INSTANCE(vk_instance_state_lock, VK_INSTANCE_TABLE_LOCK, xdr_VK_INSTANCE_TABLE_LOCK)
VAK_XDR_INSTANCE(vk_instance_table_lock, VK_INSTANCE_TABLE_LOCK, xdr_VK_INSTANCE_TABLE_LOCK)
VAK_XDR_INSTANCE(vk_instance_version_lock, VK_INSTANCE_VERSION_LOCK, xdr_VK_INSTANCE_VERSION_LOCK)
#undef VAK_XDR_INSTANCE
