/*
 * vak_session.c
 *	  Per-session variables that survive ROLLBACK.
 *
 * The stored routines keep connection-wide values (the current state, the
 * lineage in use, ...) that must not be undone when a transaction rolls back,
 * so PostgreSQL's GUC settings (transactional) cannot hold them.  They live in
 * a hash table in TopMemoryContext of the backend: one set per connection,
 * untouched by transaction end or statement failure, gone with the backend.
 *
 * Each variable holds either an integer or a text.  A get of a variable that
 * was never set (or set with the other kind) answers the caller's default.
 */
#include "postgres.h"

#include "fmgr.h"
#include "utils/builtins.h"
#include "utils/hsearch.h"
#include "utils/memutils.h"
#include "vak_error_text.h"
#include "vak_text_guard.h"

PG_MODULE_MAGIC;

void _PG_init(void);

/*
 * The longest-text guard (vak_text_guard.c) hooks the executor; the
 * messages are cut by the log hook (vak_error_text.c).
 */
void _PG_init(void) {
  vak_text_guard_init();
  vak_error_text_init();
}

#define VAK_VAR_NAMELEN 64

typedef struct VakSessionVar {
  char name[VAK_VAR_NAMELEN]; /* hash key, must be first */
  bool is_text;
  int32 ival;
  char* tval; /* palloc'd in TopMemoryContext, or NULL */
} VakSessionVar;

static HTAB* session_vars = NULL;

static HTAB* vak_vars(void) {
  if (session_vars == NULL) {
    HASHCTL ctl;

    memset(&ctl, 0, sizeof(ctl));
    ctl.keysize = VAK_VAR_NAMELEN;
    ctl.entrysize = sizeof(VakSessionVar);
    ctl.hcxt = TopMemoryContext;
    session_vars = hash_create("vak session variables", 32, &ctl, HASH_ELEM | HASH_STRINGS | HASH_CONTEXT);
  }
  return session_vars;
}

/* Copy a variable name out of a text argument, refusing empty or long names. */
static void vak_var_name(text* arg, char* out) {
  int len = VARSIZE_ANY_EXHDR(arg);

  if (len <= 0 || len >= VAK_VAR_NAMELEN)
    ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE),
                    errmsg("session variable name must be 1 to %d bytes long", VAK_VAR_NAMELEN - 1)));
  memcpy(out, VARDATA_ANY(arg), len);
  out[len] = '\0';
}

static VakSessionVar* vak_var_lookup(text* name_arg, bool create) {
  char name[VAK_VAR_NAMELEN];
  bool found;
  VakSessionVar* var;

  memset(name, 0, sizeof(name));
  vak_var_name(name_arg, name);
  var = hash_search(vak_vars(), name, create ? HASH_ENTER : HASH_FIND, &found);
  if (create && !found) {
    var->is_text = false;
    var->ival = 0;
    var->tval = NULL;
  }
  return var;
}

PG_FUNCTION_INFO_V1(vak_session_set_int);
PG_FUNCTION_INFO_V1(vak_session_get_int);
PG_FUNCTION_INFO_V1(vak_session_set_text);
PG_FUNCTION_INFO_V1(vak_session_get_text);

/* vak_session_set_int(name text, value int) returns int: the value set */
Datum vak_session_set_int(PG_FUNCTION_ARGS) {
  VakSessionVar* var;

  if (PG_ARGISNULL(0))
    ereport(ERROR,
            (errcode(ERRCODE_NULL_VALUE_NOT_ALLOWED), errmsg("session variable name must not be null")));
  var = vak_var_lookup(PG_GETARG_TEXT_PP(0), true);
  if (var->tval) {
    pfree(var->tval);
    var->tval = NULL;
  }
  var->is_text = false;
  var->ival = PG_ARGISNULL(1) ? 0 : PG_GETARG_INT32(1);
  PG_RETURN_INT32(var->ival);
}

/* vak_session_get_int(name text, dflt int) returns int */
Datum vak_session_get_int(PG_FUNCTION_ARGS) {
  VakSessionVar* var;

  if (PG_ARGISNULL(0))
    ereport(ERROR,
            (errcode(ERRCODE_NULL_VALUE_NOT_ALLOWED), errmsg("session variable name must not be null")));
  var = vak_var_lookup(PG_GETARG_TEXT_PP(0), false);
  if (var == NULL || var->is_text) {
    if (PG_ARGISNULL(1)) PG_RETURN_NULL();
    PG_RETURN_INT32(PG_GETARG_INT32(1));
  }
  PG_RETURN_INT32(var->ival);
}

/* vak_session_set_text(name text, value text) returns text: the value set */
Datum vak_session_set_text(PG_FUNCTION_ARGS) {
  VakSessionVar* var;
  char* copy = NULL;

  if (PG_ARGISNULL(0))
    ereport(ERROR,
            (errcode(ERRCODE_NULL_VALUE_NOT_ALLOWED), errmsg("session variable name must not be null")));
  var = vak_var_lookup(PG_GETARG_TEXT_PP(0), true);
  if (!PG_ARGISNULL(1)) copy = MemoryContextStrdup(TopMemoryContext, text_to_cstring(PG_GETARG_TEXT_PP(1)));
  if (var->tval) pfree(var->tval);
  var->tval = copy;
  var->is_text = true;
  var->ival = 0;
  if (copy == NULL) PG_RETURN_NULL();
  PG_RETURN_TEXT_P(cstring_to_text(copy));
}

/* vak_session_get_text(name text, dflt text) returns text */
Datum vak_session_get_text(PG_FUNCTION_ARGS) {
  VakSessionVar* var;

  if (PG_ARGISNULL(0))
    ereport(ERROR,
            (errcode(ERRCODE_NULL_VALUE_NOT_ALLOWED), errmsg("session variable name must not be null")));
  var = vak_var_lookup(PG_GETARG_TEXT_PP(0), false);
  if (var == NULL || !var->is_text) {
    if (PG_ARGISNULL(1)) PG_RETURN_NULL();
    PG_RETURN_TEXT_P(PG_GETARG_TEXT_PP(1));
  }
  if (var->tval == NULL) PG_RETURN_NULL();
  PG_RETURN_TEXT_P(cstring_to_text(var->tval));
}
