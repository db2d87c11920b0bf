// vakprepinfx: installs, lists and upgrades an instance's system tables.
#include "vakadm/prep.h"

int main(int argc, char** argv) { return vakprep_main(argc, argv); }
