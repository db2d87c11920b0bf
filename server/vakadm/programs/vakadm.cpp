// vakadm: registers, starts, stops and queries an instance's listener service.
#include "vakadm/service_admin.h"

int main(int argc, char** argv) { return vakadm_main(argc, argv); }
