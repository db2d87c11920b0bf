// Status codes shared by every module of the server core.
//
// Every operation returns an int: 0 for success or a negative code, results
// through out-parameters. The codes and their fixed texts form one vocabulary
// for the whole system (codes -1 to -329, warnings -1000 to -1012). Names are
// added here as modules come to use a code; a code is never renumbered.
#pragma once

namespace vak {

inline constexpr int VK_SUCCESS = 0;
inline constexpr int VK_FAILURE = -1;              // operation failed
inline constexpr int VK_FINISHED = -4;             // end of data / stream finished
inline constexpr int VK_NET_FAILURE = -10;         // network I/O error
inline constexpr int VK_OUT_OF_SVMEM = -12;        // out of server memory
inline constexpr int VK_NO_PERMISSIONS = -25;      // insufficient permissions
inline constexpr int VK_TABLE_NOEXIST = -37;       // table not found
inline constexpr int VK_DBMS_ERROR = -51;          // details in the extended-error record
inline constexpr int VK_INVALID_POINTER = -65;     // invalid pointer argument
inline constexpr int VK_INVALID_PARAM_VALUE = -66; // invalid parameter value
inline constexpr int VK_NOT_SUPPORTED = -88;       // server does not support this client or operation

}  // namespace vak
