// The memory transports' record operations: the native record codec over the
// coordinated-memory and shared-memory byte movers, one thin operation per
// name of the table in memory_records.h.
#include "protocol/memory_records.h"

#include "memory_movers.h"
#include "protocol/native_records.h"
#include "svrsys/status.h"

namespace nat = vak::native;

namespace {

// Gives the coordinated-memory and shared-memory transports the same set of record operations by
// expanding one table of operations twice. Each generated function checks its pointers and hands a
// lambda to on_memory, which wraps the transport in its byte mover and runs the codec step over
// it. A null transport gives -1 and is tested first; bad arguments give VK_INVALID_POINTER before
// a byte moves. Otherwise the step's own result is returned. The mover lives only for that one
// call, so the functions share no state beyond the transport itself.
template <class Mv, class IO, class F>
int on_memory(IO* io, bool args_ok, F&& step) {
  if (io == nullptr) return -1;
  if (!args_ok) return vak::VK_INVALID_POINTER;
  Mv m{io};
  return step(m);
}

}  // namespace

// Defines a write and a read function for a single record. With P as cmem and name as x, the
// pasted names are cmem_write_x and cmem_read_x. The two expressions are placed inside the
// lambdas, where they can use `m` and `r`; renaming either here would break an expression that
// uses it.
#define VAK_DEFINE_MEMORY_RECORD(P, IO, Mv, name, Type, write_expr, read_expr)         \
  int P##_write_##name(IO* io, const Type* r) {                                        \
    return on_memory<Mv>(io, r != nullptr, [&](nat::Mover& m) { return write_expr; }); \
  }                                                                                    \
  int P##_read_##name(IO* io, Type* r) {                                               \
    return on_memory<Mv>(io, r != nullptr, [&](nat::Mover& m) { return read_expr; });  \
  }
// A list is written from an array and its count, and read into the caller's array, with `room` at
// hand for the read expression. A null array with count 0 is accepted and the step still runs;
// with count 2 it gives VK_INVALID_POINTER. When reading, only `count` is checked here, not `a`.
#define VAK_DEFINE_MEMORY_LIST(P, IO, Mv, name, Type, write_expr, read_expr)                         \
  int P##_write_##name(IO* io, const Type* a, int32_t count) {                                       \
    return on_memory<Mv>(io, count <= 0 || a != nullptr, [&](nat::Mover& m) { return write_expr; }); \
  }                                                                                                  \
  int P##_read_##name(IO* io, Type* a, int32_t* count, size_t room) {                                \
    return on_memory<Mv>(io, count != nullptr, [&](nat::Mover& m) { return read_expr; });            \
  }
// Differs from a list in its 16-bit count, which comes before the array, and in reading: the
// caller passes no array or room but a pointer through which the read expression can hand one
// back.
#define VAK_DEFINE_MEMORY_ARRAY(P, IO, Mv, name, Type, write_expr, read_expr)                               \
  int P##_write_##name(IO* io, int16_t count, const Type* a) {                                              \
    return on_memory<Mv>(io, count <= 0 || a != nullptr, [&](nat::Mover& m) { return write_expr; });        \
  }                                                                                                         \
  int P##_read_##name(IO* io, int16_t* count, Type** out) {                                                 \
    return on_memory<Mv>(io, count != nullptr && out != nullptr, [&](nat::Mover& m) { return read_expr; }); \
  }
// For rows that have only a write side; no read function is defined for these names.
#define VAK_DEFINE_MEMORY_WRITE_LIST(P, IO, Mv, name, Type, write_expr)                              \
  int P##_write_##name(IO* io, const Type* a, int32_t count) {                                       \
    return on_memory<Mv>(io, count <= 0 || a != nullptr, [&](nat::Mover& m) { return write_expr; }); \
  }

// The operations outside the table, for one transport.
#define VAK_DEFINE_MEMORY_EXTRAS(P, IO, Mv)                                                                \
  int P##_read_release_old(IO* io, RELEASE* r) {                                                           \
    return on_memory<Mv>(io, r != nullptr, [&](nat::Mover& m) { return nat::read_release(m, *r, true); }); \
  }                                                                                                        \
  int P##_write_construct(IO* io, const VK_SQL_CONSTRUCT* c) {                                             \
    return on_memory<Mv>(io, true, [&](nat::Mover& m) { return nat::write_construct(m, c); });             \
  }                                                                                                        \
  int P##_read_construct(IO* io, VK_SQL_CONSTRUCT* c) {                                                    \
    return on_memory<Mv>(io, c != nullptr, [&](nat::Mover& m) { return nat::read_construct(m, *c); });     \
  }                                                                                                        \
  int P##_read_rasconstraint(IO* io, RASCONSTRAINT** out) {                                                \
    return on_memory<Mv>(io, out != nullptr,                                                               \
                         [&](nat::Mover& m) { return nat::read_rasconstraint(m, out); });                  \
  }                                                                                                        \
  int P##_writef(IO* io, const FgShape* s) {                                                               \
    return on_memory<Mv>(io, s != nullptr, [&](nat::Mover& m) { return nat::write_shape(m, *s); });        \
  }                                                                                                        \
  int P##_readf(IO* io, FgShape* s, int allocate) {                                                        \
    return on_memory<Mv>(io, s != nullptr,                                                                 \
                         [&](nat::Mover& m) { return nat::read_shape(m, *s, allocate != 0); });            \
  }

// Binds the transport's prefix, type and mover, so that a row of the table supplies only the rest.
// The arguments travel through __VA_ARGS__, so a comma outside parentheses in a row's expression
// would split it in two.
#define VAK_CMEM_RECORD(...) VAK_DEFINE_MEMORY_RECORD(cmem, CMEM_IO, nat::CmemMover, __VA_ARGS__)
#define VAK_CMEM_LIST(...) VAK_DEFINE_MEMORY_LIST(cmem, CMEM_IO, nat::CmemMover, __VA_ARGS__)
#define VAK_CMEM_ARRAY(...) VAK_DEFINE_MEMORY_ARRAY(cmem, CMEM_IO, nat::CmemMover, __VA_ARGS__)
// Takes three arguments from a row, one fewer than the others, as there is no read expression.
#define VAK_CMEM_WRITE_LIST(...) VAK_DEFINE_MEMORY_WRITE_LIST(cmem, CMEM_IO, nat::CmemMover, __VA_ARGS__)
// The table calls the four macros it is given, one per shape of operation, and this line expands
// to the function definitions. The same table is expanded again for shared memory below, so a new
// row adds its functions to both transports. The extras are written by hand instead: among them,
// the write of a construct passes even a null pointer on to the codec.
VAK_NATIVE_RECORD_OPERATIONS(VAK_CMEM_RECORD, VAK_CMEM_LIST, VAK_CMEM_ARRAY, VAK_CMEM_WRITE_LIST)
VAK_DEFINE_MEMORY_EXTRAS(cmem, CMEM_IO, nat::CmemMover)

#define VAK_SHM_RECORD(...) VAK_DEFINE_MEMORY_RECORD(shm, SHM_IO, nat::ShmMover, __VA_ARGS__)
#define VAK_SHM_LIST(...) VAK_DEFINE_MEMORY_LIST(shm, SHM_IO, nat::ShmMover, __VA_ARGS__)
#define VAK_SHM_ARRAY(...) VAK_DEFINE_MEMORY_ARRAY(shm, SHM_IO, nat::ShmMover, __VA_ARGS__)
#define VAK_SHM_WRITE_LIST(...) VAK_DEFINE_MEMORY_WRITE_LIST(shm, SHM_IO, nat::ShmMover, __VA_ARGS__)
VAK_NATIVE_RECORD_OPERATIONS(VAK_SHM_RECORD, VAK_SHM_LIST, VAK_SHM_ARRAY, VAK_SHM_WRITE_LIST)
VAK_DEFINE_MEMORY_EXTRAS(shm, SHM_IO, nat::ShmMover)
