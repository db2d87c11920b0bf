// Compiled (never linked) by the status_list_refuses_* tests against the
// planted status list: the compilation must fail.
#include "svrsys/status.h"

int main() { return vak::VK_SUCCESS; }
