// Shared with the worker, so it lives in protocol/; the client library
// offers it to its callers under this name too.
#pragma once

#include "protocol/channel_setup.h"
