// The instance records over the XDR transport: one record per call, as the
// listener's administrative answers send them (a list is a count sent with
// XDR_write_long, then one call per element). Results as the other XDR record
// operations: 0, -1, -65 for a missing record.
#pragma once

#include "protocol/instance_records.h"
#include "protocol/xdr_transport.h"

int XDR_read_vk_instance_config(XDR_IO* io, instance_config_report* r);
int XDR_write_vk_instance_config(XDR_IO* io, const instance_config_report* r);
int XDR_read_vk_instance_status(XDR_IO* io, VK_INSTANCE_STATUS* r);
int XDR_write_vk_instance_status(XDR_IO* io, const VK_INSTANCE_STATUS* r);
int XDR_read_vk_instance_stats(XDR_IO* io, VK_INSTANCE_STATS* r);
int XDR_write_vk_instance_stats(XDR_IO* io, const VK_INSTANCE_STATS* r);
int XDR_read_vk_instance_user(XDR_IO* io, VK_INSTANCE_USER* r);
int XDR_write_vk_instance_user(XDR_IO* io, const VK_INSTANCE_USER* r);
int XDR_read_vk_instance_lock(XDR_IO* io, VK_INSTANCE_LOCK* r);
int XDR_write_vk_instance_lock(XDR_IO* io, const VK_INSTANCE_LOCK* r);
// State, table and version locks share one record and filter.
int XDR_read_vk_instance_state_lock(XDR_IO* io, VK_INSTANCE_TABLE_LOCK* r);
int XDR_read_vk_instance_table_lock(XDR_IO* io, VK_INSTANCE_TABLE_LOCK* r);
int XDR_read_vk_instance_version_lock(XDR_IO* io, VK_INSTANCE_VERSION_LOCK* r);
int XDR_write_vk_instance_state_lock(XDR_IO* io, const VK_INSTANCE_TABLE_LOCK* r);
int XDR_write_vk_instance_table_lock(XDR_IO* io, const VK_INSTANCE_TABLE_LOCK* r);
int XDR_write_vk_instance_version_lock(XDR_IO* io, const VK_INSTANCE_VERSION_LOCK* r);
