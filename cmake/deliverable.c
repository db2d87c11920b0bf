/* A deliverable shared library is made of whole module archives; this file
 * only gives the linker a translation unit of its own. */
int vak_deliverable_anchor;
