/* A deliverable shared library is made of whole module archives; this file
 * only gives the linker a translation unit of its own. The anchor stays
 * private to each library: a process that loads two deliverables (a client
 * hosting a worker) must not see one name defined twice. */
__attribute__((visibility("hidden"))) int vak_deliverable_anchor;
