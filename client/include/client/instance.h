// The instance's status and configuration, as its listener reports them to
// administrative clients (requests 500 and 501). Neither needs a login.
#pragma once

#include "protocol/instance_records.h"

// The release of the instance (its description serves the tools' banners),
// the number of running workers and whether the listener accepts clients
// (1) or is paused (2). `server` null or empty: VAKSERVER, else this host,
// else "localhost" (VKS_default_server);
// `instance` null or empty: VAKINSTANCE, else the default service. 0; the
// connect errors (-100, -101, -102); -10 when the report does not arrive in
// full; -88 for the server "local" (no listener serves it); -65 for a null
// record.
int VK_instance_status(const char* server, const char* instance, VK_INSTANCE_STATUS* status);

// The instance's configuration report (DBMS id, AUTOCOMMIT, sizes and
// paths). Results as VK_instance_status.
int VK_instance_configuration(const char* server, const char* instance, instance_config_report* config);
