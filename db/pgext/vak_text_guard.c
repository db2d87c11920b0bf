/*
 * vak_text_guard.c
 *	  The longest-text guard: the rows a server's session reads never carry a
 *	  text longer than the limit the session set.
 *
 * The server's sessions read every text into buffers sized by the longest
 * text they carry.  A longer value would be refused there, but only after
 * the whole row crossed the connection and sat in the client library's
 * buffers several times over.  So the sessions set `vak.longest_text` (a
 * setting of the connection's start, which no SET, RESET or transaction end
 * changes) to that limit, and here the executor refuses a row whose text
 * may be longer than it and is (in bytes, by its raw size: a toasted value
 * is not read for it) before the row is sent: ERROR 22001 naming the output
 * column and the limit.  Every statement's rows on their way to the client
 * are checked, whatever the statement's text: a query, a cursor's FETCH, and
 * the FETCH of a cursor kept past its transaction's commit (WITH HOLD), whose
 * rows come out of the store the commit filled.  Rows that stay in the
 * server (functions, CREATE TABLE AS, parallel workers, the store a held
 * cursor fills at its commit) are not checked, nor the rows of sessions
 * without the setting (psql, other programs).
 *
 * The text types checked are text, varchar and bpchar (also through a
 * domain) unbounded, or bounded wider than the limit can hold in the
 * database's encoding.
 *
 * The same guard keeps out the dates the sessions cannot carry: their
 * calendar record and the client library's date structures hold the years
 * 1 to 9999, and the client library reads any other date (year 10000, a
 * year BC, infinity) as some other day without a word.  A guarded row with
 * a date, timestamp or timestamp with time zone (as the session's zone
 * shows it) outside those years is refused before it is sent: ERROR 22008
 * naming the output column and the value.
 *
 * The same guard bounds binary values: a session started with
 * `vak.longest_blob` (the worker's, with the instance's largest blob) has a
 * guarded row with a bytea value (also through a domain) longer than that
 * refused before it is sent: ERROR 22001 naming the output column and the
 * limit.  Shapes are bounded by their points instead: an output column the
 * plan makes with a function of the extension (VK_AsVak) or postgis's
 * st_asbinary, or reads from a column named with the companion suffix _vkx
 * (also in a CASE beside NULL or empty results), is not checked, nor a
 * query whose text carries the block comment vak:blobs_free behind its
 * first word (the server's own reads: tiles, raster masks, lineages).
 *
 * The values of every other variable-length type (json, jsonb, arrays,
 * ranges, xml; not numeric) are held to the limits by their raw size as
 * well: xml, which the sessions read as a blob, to the blob limit when the
 * session has one, the others to the longest text.
 *
 * Sessions of an earlier release of the server mark their queries instead:
 * a block comment holding `vak:longest_text=1048576` right behind the
 * statement's first word and a blank (the client library reads a SELECT
 * through a cursor only when its text starts with the word), or so behind
 * the cursor part of a DECLARE.  Such a marker still asks for the limit in a
 * session without the setting.  The text sent may hold several statements
 * (the client library sends `BEGIN;declare ...;fetch ...` at once): the
 * statement's own part of it is read.  A DECLARE's cursor takes the limit
 * of the DECLARE when its query starts, within the DECLARE; every FETCH
 * runs that query.
 *
 * The executor's start notes a marked query; its first run towards the
 * client looks up its columns' types once, and each run wraps the query's
 * destination in the guard for the time of the run.  The guard lives in the
 * query's own memory: when that is freed (the query's end, or the abort of
 * its transaction) it is taken off the list of guards.  The output
 * columns are named by the query's result description (the slot a run
 * hands over may carry a plan node's nameless description, under a
 * parallel plan for one).
 */
#include "postgres.h"

#include "access/detoast.h"
#include "access/htup_details.h"
#include "access/tupdesc.h"
#include "catalog/dependency.h"
#include "catalog/pg_proc_d.h"
#include "catalog/pg_type_d.h"
#include "commands/extension.h"
#include "executor/executor.h"
#include "mb/pg_wchar.h"
#include "nodes/parsenodes.h"
#include "nodes/plannodes.h"
#include "parser/parsetree.h"
#include "tcop/dest.h"
#include "tcop/pquery.h"
#include "tcop/utility.h"
#include "utils/builtins.h"
#include "utils/date.h"
#include "utils/datetime.h"
#include "utils/guc.h"
#include "utils/lsyscache.h"
#include "utils/memutils.h"
#include "utils/portal.h"
#include "utils/timestamp.h"
#include "vak_text_guard.h"

typedef struct VakTextGuard {
  DestReceiver pub; /* must be first: the executor sees a DestReceiver */
  DestReceiver* inner;
  QueryDesc* query;
  TupleDesc desc;          /* the result's description: its columns' names */
  int32 marker_limit;      /* the limit of the query's marker, or 0 */
  int32 limit;             /* the limit of the run */
  int count;               /* entries of columns[] and widths[], -1: not looked up yet */
  int* columns;            /* 0-based output columns of text types */
  int64* widths;           /* the most bytes each can hold, -1: unbounded */
  int date_count;          /* entries of dates[] and date_types[] */
  int* dates;              /* 0-based output columns of date and timestamp types */
  Oid* date_types;         /* their base types */
  bool blobs_free;         /* the query's marker frees its binary values of the blob limit */
  int32 blob_limit;        /* the blob limit of the run, 0: none */
  int blob_count;          /* entries of blobs[] */
  int* blobs;              /* 0-based output columns of binary values under the blob limit */
  const PlannedStmt* plan; /* the query's plan: where its binary values come from */
  MemoryContextCallback on_free;
  struct VakTextGuard* next;
} VakTextGuard;

/* vak.longest_text: the limit of the session's reads, 0 for none. */
static int longest_text = 0;
/* vak.longest_blob: the limit of the binary values the session reads, 0 for none. */
static int longest_blob = 0;

static ExecutorStart_hook_type prev_executor_start = NULL;
static ExecutorRun_hook_type prev_executor_run = NULL;
static ProcessUtility_hook_type prev_process_utility = NULL;
static VakTextGuard* guards = NULL;

/*
 * The DECLARE being run: its cursor's query starts within it, with a copy
 * of the same source text (the whole text the client sent), and takes its
 * limit.
 */
static const char* declare_source = NULL;
static int32 declare_limit = 0;
static bool declare_blobs_free = false;

static bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

static bool is_word_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c >= 0x80;
}

static size_t skip_blanks(const char* text, size_t length, size_t at) {
  while (at < length && is_blank(text[at])) ++at;
  return at;
}

/* The length of the bare word at `at` (0 when none). */
static size_t word_length(const char* text, size_t length, size_t at) {
  size_t end = at;
  if (at < length && (unsigned char)text[at] >= '0' && (unsigned char)text[at] <= '9') return 0;
  while (end < length && is_word_char((unsigned char)text[end])) ++end;
  return end - at;
}

static bool word_is(const char* text, size_t at, size_t n, const char* word) {
  return strlen(word) == n && pg_strncasecmp(text + at, word, n) == 0;
}

/* Past a cursor's name, bare or quoted; 0 when there is none. */
static size_t past_name(const char* text, size_t length, size_t at) {
  if (at < length && text[at] == '"') {
    for (size_t i = at + 1; i < length; ++i) {
      if (text[i] != '"') continue;
      if (i + 1 < length && text[i + 1] == '"') {
        ++i;
        continue;
      }
      return i > at + 1 ? i + 1 : 0;
    }
    return 0;
  }
  {
    const size_t n = word_length(text, length, at);
    return n > 0 ? at + n : 0;
  }
}

/*
 * Past `DECLARE name [BINARY] [ASENSITIVE | INSENSITIVE] [NO] [SCROLL]
 * CURSOR [WITH HOLD | WITHOUT HOLD] FOR` and the blanks behind it; 0 when
 * the text does not start so.
 */
static size_t past_declare(const char* text, size_t length, size_t at) {
  size_t n = word_length(text, length, at);
  bool cursor = false;

  if (!word_is(text, at, n, "declare")) return 0;
  at = skip_blanks(text, length, at + n);
  at = past_name(text, length, at);
  if (at == 0) return 0;
  for (;;) {
    at = skip_blanks(text, length, at);
    n = word_length(text, length, at);
    if (n == 0) return 0;
    if (!cursor && (word_is(text, at, n, "binary") || word_is(text, at, n, "asensitive") ||
                    word_is(text, at, n, "insensitive") || word_is(text, at, n, "no") ||
                    word_is(text, at, n, "scroll"))) {
      at += n;
    } else if (!cursor && word_is(text, at, n, "cursor")) {
      cursor = true;
      at += n;
    } else if (cursor && (word_is(text, at, n, "with") || word_is(text, at, n, "without"))) {
      at = skip_blanks(text, length, at + n);
      n = word_length(text, length, at);
      if (!word_is(text, at, n, "hold")) return 0;
      at += n;
    } else if (cursor && word_is(text, at, n, "for")) {
      return skip_blanks(text, length, at + n);
    } else {
      return 0;
    }
  }
}

/* Past a statement's first word (ASCII letters) and the blanks behind it; 0 when there is none. */
static size_t past_first_word(const char* text, size_t length, size_t at) {
  const size_t begin = at;
  while (at < length && ((text[at] >= 'a' && text[at] <= 'z') || (text[at] >= 'A' && text[at] <= 'Z'))) ++at;
  if (at == begin || at >= length || !is_blank(text[at])) return 0;
  return skip_blanks(text, length, at);
}

/* The limit of the marker at `at`, or 0. */
static int32_t marker_at(const char* text, size_t length, size_t at) {
  static const char head[] = "/*vak:longest_text=";
  const size_t head_length = sizeof(head) - 1;
  int64 limit = 0;
  size_t digits = 0;

  if (at == 0 || length - at < head_length || memcmp(text + at, head, head_length) != 0) return 0;
  at += head_length;
  while (at < length && text[at] >= '0' && text[at] <= '9') {
    if (digits == 0 && text[at] == '0') return 0;
    limit = limit * 10 + (text[at] - '0');
    if (limit > PG_INT32_MAX) return 0;
    ++digits;
    ++at;
  }
  if (digits == 0 || length - at < 2 || text[at] != '*' || text[at + 1] != '/') return 0;
  return (int32_t)limit;
}

int32_t vak_text_guard_limit(const char* text, size_t length) {
  size_t at;
  int32_t limit;

  if (text == NULL) return 0;
  at = skip_blanks(text, length, 0);
  limit = marker_at(text, length, past_first_word(text, length, at));
  if (limit == 0) {
    const size_t body = past_declare(text, length, at);
    if (body != 0) limit = marker_at(text, length, past_first_word(text, length, body));
  }
  return limit;
}

/* Whether the marker that frees a query's binary values (the block comment vak:blobs_free) sits at `at`. */
static bool blobs_free_at(const char* text, size_t length, size_t at) {
  static const char marker[] = "/*vak:blobs_free*/";
  const size_t marker_length = sizeof(marker) - 1;

  return at != 0 && length - at >= marker_length && memcmp(text + at, marker, marker_length) == 0;
}

/*
 * Whether a query's text carries the marker of the server's own reads of
 * binary values (tiles, for one), where the limit of the values a client
 * reads as blobs does not apply: behind the first word, as the marker of
 * the longest text, or behind the first word of a DECLARE's query.
 */
static bool text_blobs_free(const char* text, size_t length) {
  size_t at;
  size_t body;

  if (text == NULL) return false;
  at = skip_blanks(text, length, 0);
  if (blobs_free_at(text, length, past_first_word(text, length, at))) return true;
  body = past_declare(text, length, at);
  return body != 0 && blobs_free_at(text, length, past_first_word(text, length, body));
}

/*
 * Whether the rows of a run go to the client: sent to the connection, or
 * into a store they are sent from (a FETCH sent as a simple query fills
 * the FETCH's portal's store first, while the cursor's portal is the
 * active one).  A cursor declared WITH HOLD keeps its rows not yet fetched
 * in its own store when its transaction commits (its portal active, with
 * a store): they are not checked there, where a refusal would fail the
 * commit; the session's own fetch refuses such a value later.
 */
static bool leaves_for_client(const QueryDesc* query, const DestReceiver* dest) {
  if (dest->mydest == DestTuplestore)
    return ActivePortal == NULL || ActivePortal->queryDesc != query || ActivePortal->holdStore == NULL;
  return dest->mydest == DestRemote || dest->mydest == DestRemoteExecute || dest->mydest == DestRemoteSimple;
}

/* Whether a date or timestamp value lies within the years the sessions carry. */
static bool date_carried(Oid type, Datum value) {
  if (type == DATEOID) {
    const DateADT date = DatumGetDateADT(value);
    int year, month, day;

    if (DATE_NOT_FINITE(date)) return false;
    j2date(date + POSTGRES_EPOCH_JDATE, &year, &month, &day);
    return year >= 1 && year <= 9999;
  }
  {
    const Timestamp stamp = DatumGetTimestamp(value);
    struct pg_tm tm;
    fsec_t fraction;
    int zone;

    if (TIMESTAMP_NOT_FINITE(stamp)) return false;
    /* A year BC is 0 or less here. */
    if (timestamp2tm(stamp, type == TIMESTAMPTZOID ? &zone : NULL, &tm, &fraction, NULL, NULL) != 0)
      return false;
    return tm.tm_year >= 1 && tm.tm_year <= 9999;
  }
}

static bool guard_receive(TupleTableSlot* slot, DestReceiver* self) {
  VakTextGuard* guard = (VakTextGuard*)self;

  for (int i = 0; i < guard->blob_count && guard->blob_limit > 0; ++i) {
    const int column = guard->blobs[i];
    bool isnull = false;
    const Datum value = slot_getattr(slot, column + 1, &isnull);
    Size bytes;

    if (isnull) continue;
    bytes = toast_raw_datum_size(value) - VARHDRSZ;
    if (bytes > (Size)guard->blob_limit)
      ereport(ERROR,
              (errcode(ERRCODE_STRING_DATA_RIGHT_TRUNCATION),
               errmsg("column \"%s\" holds %zu bytes, past the largest blob of %d",
                      NameStr(TupleDescAttr(guard->desc, column)->attname), bytes, guard->blob_limit)));
  }
  for (int i = 0; i < guard->count && guard->limit > 0; ++i) {
    const int column = guard->columns[i];
    bool isnull = false;
    Datum value;
    Size bytes;

    if (guard->widths[i] >= 0 && guard->widths[i] <= guard->limit) continue;
    value = slot_getattr(slot, column + 1, &isnull);
    if (isnull) continue;
    bytes = toast_raw_datum_size(value) - VARHDRSZ;
    if (bytes > (Size)guard->limit)
      ereport(ERROR, (errcode(ERRCODE_STRING_DATA_RIGHT_TRUNCATION),
                      errmsg("column \"%s\" holds %zu bytes, past the longest text of %d",
                             NameStr(TupleDescAttr(guard->desc, column)->attname), bytes, guard->limit)));
  }
  for (int i = 0; i < guard->date_count && guard->limit > 0; ++i) {
    const int column = guard->dates[i];
    bool isnull = false;
    const Datum value = slot_getattr(slot, column + 1, &isnull);

    if (isnull || date_carried(guard->date_types[i], value)) continue;
    {
      Oid output;
      bool varlena;

      getTypeOutputInfo(guard->date_types[i], &output, &varlena);
      ereport(ERROR, (errcode(ERRCODE_DATETIME_FIELD_OVERFLOW),
                      errmsg("column \"%s\" holds %s, outside the years 1 to 9999",
                             NameStr(TupleDescAttr(guard->desc, column)->attname),
                             OidOutputFunctionCall(output, value))));
    }
  }
  return guard->inner->receiveSlot(slot, guard->inner);
}

static void guard_startup(DestReceiver* self, int operation, TupleDesc typeinfo) {
  VakTextGuard* guard = (VakTextGuard*)self;
  guard->inner->rStartup(guard->inner, operation, typeinfo);
}

static void guard_shutdown(DestReceiver* self) {
  VakTextGuard* guard = (VakTextGuard*)self;
  guard->inner->rShutdown(guard->inner);
}

/* The guard is the query's, freed with it; its receiver is never destroyed alone. */
static void guard_destroy(DestReceiver* self) { (void)self; }

static void guard_forget(void* arg) {
  VakTextGuard* guard = (VakTextGuard*)arg;

  for (VakTextGuard** at = &guards; *at != NULL; at = &(*at)->next) {
    if (*at == guard) {
      *at = guard->next;
      return;
    }
  }
}

static VakTextGuard* guard_of(const QueryDesc* query) {
  for (VakTextGuard* guard = guards; guard != NULL; guard = guard->next)
    if (guard->query == query) return guard;
  return NULL;
}

/*
 * Whether a column's type is a character type (text, varchar, bpchar,
 * through domains), and the most bytes its values can hold: -1 when
 * unbounded, else its width in characters times the longest character of
 * the database's encoding.
 */
static bool text_width(const Form_pg_attribute attribute, int64* width) {
  int32 typmod = attribute->atttypmod;
  const Oid type = getBaseTypeAndTypmod(attribute->atttypid, &typmod);

  if (type != TEXTOID && type != VARCHAROID && type != BPCHAROID) return false;
  *width = type != TEXTOID && typmod > VARHDRSZ
               ? (int64)(typmod - VARHDRSZ) * pg_database_encoding_max_length()
               : -1;
  return true;
}

/* The base type of a date or timestamp column (through domains), else InvalidOid. */
static Oid date_type(const Form_pg_attribute attribute) {
  const Oid type = getBaseType(attribute->atttypid);

  return type == DATEOID || type == TIMESTAMPOID || type == TIMESTAMPTZOID ? type : InvalidOid;
}

/*
 * Shapes travel as binary values too, bounded by the most points of a shape,
 * not by the blob limit: the server reads a shape through VK_AsVak (whose
 * body is postgis's st_asbinary), and the shape's companion value from the
 * column named after the spatial column with the suffix _vkx, either of
 * them in a CASE whose other results are NULL or empty.  A value of an
 * output column is seen as such when the query's plan makes it so: the
 * expressions are followed down through the plan nodes that pass a child's
 * columns on (sorts, joins, gathers, appends, subquery scans).
 */
static bool shape_value(const PlannedStmt* plan, const Plan* node, const Expr* value, int depth);

static const Expr* entry_value(const Plan* node, AttrNumber number) {
  if (node == NULL || number < 1 || number > list_length(node->targetlist)) return NULL;
  return ((const TargetEntry*)list_nth(node->targetlist, number - 1))->expr;
}

/* Whether every child plan's column `number` holds a shape's value. */
static bool children_shape(const PlannedStmt* plan, const List* children, AttrNumber number, int depth) {
  ListCell* cell;

  if (children == NIL) return false;
  foreach (cell, children) {
    const Plan* child = (const Plan*)lfirst(cell);
    if (!shape_value(plan, child, entry_value(child, number), depth + 1)) return false;
  }
  return true;
}

static bool shape_function(Oid function) {
  const Oid extension = getExtensionOfObject(ProcedureRelationId, function);
  const char* name;

  if (!OidIsValid(extension)) return false;
  if (extension == get_extension_oid("vak", true)) return true;
  name = get_func_name(function);
  return extension == get_extension_oid("postgis", true) && name != NULL && strcmp(name, "st_asbinary") == 0;
}

static bool shape_var(const PlannedStmt* plan, const Plan* node, const Var* var, int depth) {
  const RangeTblEntry* entry;

  if (var->varno == INNER_VAR)
    return shape_value(plan, innerPlan(node), entry_value(innerPlan(node), var->varattno), depth + 1);
  if (var->varno == OUTER_VAR) {
    if (IsA(node, Append))
      return children_shape(plan, ((const Append*)node)->appendplans, var->varattno, depth);
    if (IsA(node, MergeAppend))
      return children_shape(plan, ((const MergeAppend*)node)->mergeplans, var->varattno, depth);
    return shape_value(plan, outerPlan(node), entry_value(outerPlan(node), var->varattno), depth + 1);
  }
  if (IS_SPECIAL_VARNO(var->varno) || var->varno < 1 || var->varno > list_length(plan->rtable)) return false;
  entry = rt_fetch(var->varno, plan->rtable);
  if (entry->rtekind == RTE_SUBQUERY && IsA(node, SubqueryScan)) {
    const Plan* sub = ((const SubqueryScan*)node)->subplan;
    return shape_value(plan, sub, entry_value(sub, var->varattno), depth + 1);
  }
  if (entry->rtekind == RTE_RELATION && var->varattno > 0) {
    static const char suffix[] = "_vkx";
    const char* name = get_attname(entry->relid, var->varattno, true);
    const size_t length = name != NULL ? strlen(name) : 0;
    return length > sizeof(suffix) - 1 && strcmp(name + length - (sizeof(suffix) - 1), suffix) == 0;
  }
  return false;
}

static bool shape_value(const PlannedStmt* plan, const Plan* node, const Expr* value, int depth) {
  if (value == NULL || node == NULL || depth > 32) return false;
  while (IsA(value, RelabelType)) value = ((const RelabelType*)value)->arg;
  if (IsA(value, FuncExpr)) return shape_function(((const FuncExpr*)value)->funcid);
  if (IsA(value, Var)) return shape_var(plan, node, (const Var*)value, depth);
  if (IsA(value, CaseExpr)) {
    const CaseExpr* choice = (const CaseExpr*)value;
    bool shape = false;
    ListCell* cell;
    /* NULL or empty results beside at least one shape's value. */
    List* results = list_make1(choice->defresult);

    foreach (cell, choice->args) results = lappend(results, ((const CaseWhen*)lfirst(cell))->result);
    foreach (cell, results) {
      const Expr* result = (const Expr*)lfirst(cell);
      while (result != NULL && IsA(result, RelabelType)) result = ((const RelabelType*)result)->arg;
      if (result == NULL) continue;
      if (IsA(result, Const)) {
        const Const* constant = (const Const*)result;
        if (constant->constisnull || (!constant->constbyval && constant->constlen == -1 &&
                                      toast_raw_datum_size(constant->constvalue) == VARHDRSZ))
          continue;
        return false;
      }
      if (!shape_value(plan, node, result, depth + 1)) return false;
      shape = true;
    }
    return shape;
  }
  return false;
}

/* The plan's expression of output column `column` (0-based among those it sends), or NULL. */
static const Expr* output_value(const PlannedStmt* plan, int column) {
  ListCell* cell;

  if (plan == NULL || plan->planTree == NULL) return NULL;
  foreach (cell, plan->planTree->targetlist) {
    const TargetEntry* entry = (const TargetEntry*)lfirst(cell);
    if (entry->resjunk) continue;
    if (column-- == 0) return entry->expr;
  }
  return NULL;
}

static bool binary_type(const Form_pg_attribute attribute) {
  return getBaseType(attribute->atttypid) == BYTEAOID;
}

/*
 * The other types whose values the sessions read as a long text or a blob,
 * of any length: every variable-length type (through domains) but the
 * character types, bytea and numeric (whose values stay far below any
 * limit).  xml is read as a blob, and held to the blob limit when the
 * session has one; the others (json, jsonb, arrays, ranges, ...) are read
 * as long text and held to the longest text.  Their raw size is checked,
 * as a text's is.
 */
static bool long_value_type(const Form_pg_attribute attribute, bool* as_blob) {
  const Oid type = getBaseType(attribute->atttypid);

  if (type == BYTEAOID || type == NUMERICOID || type == TEXTOID || type == VARCHAROID || type == BPCHAROID)
    return false;
  if (get_typlen(type) != -1) return false;
  *as_blob = type == XMLOID;
  return true;
}

/* Looks up the text, date and binary columns of a result once; false when it has none. */
static bool find_text_columns(VakTextGuard* guard, MemoryContext context) {
  const TupleDesc desc = guard->desc;
  const int room = desc->natts > 0 ? desc->natts : 1;

  if (guard->count >= 0) return guard->count > 0 || guard->date_count > 0 || guard->blob_count > 0;
  guard->columns = MemoryContextAlloc(context, sizeof(int) * room);
  guard->widths = MemoryContextAlloc(context, sizeof(int64) * room);
  guard->dates = MemoryContextAlloc(context, sizeof(int) * room);
  guard->date_types = MemoryContextAlloc(context, sizeof(Oid) * room);
  guard->blobs = MemoryContextAlloc(context, sizeof(int) * room);
  guard->count = 0;
  guard->date_count = 0;
  guard->blob_count = 0;
  for (int i = 0; i < desc->natts; ++i) {
    const Form_pg_attribute attribute = TupleDescAttr(desc, i);
    int64 width = -1;
    bool as_blob = false;
    Oid type;

    if (attribute->attisdropped) continue;
    if (long_value_type(attribute, &as_blob)) {
      /* A shape's value keeps its own bound, whatever its type. */
      if (shape_value(guard->plan, guard->plan != NULL ? guard->plan->planTree : NULL,
                      output_value(guard->plan, i), 0))
        continue;
      if (as_blob && guard->blob_limit > 0) {
        if (!guard->blobs_free) guard->blobs[guard->blob_count++] = i;
      } else {
        guard->columns[guard->count] = i;
        guard->widths[guard->count] = -1;
        ++guard->count;
      }
      continue;
    }
    if (text_width(attribute, &width)) {
      guard->columns[guard->count] = i;
      guard->widths[guard->count] = width;
      ++guard->count;
    } else if ((type = date_type(attribute)) != InvalidOid) {
      guard->dates[guard->date_count] = i;
      guard->date_types[guard->date_count++] = type;
    } else if (binary_type(attribute) && !guard->blobs_free &&
               !shape_value(guard->plan, guard->plan != NULL ? guard->plan->planTree : NULL,
                            output_value(guard->plan, i), 0)) {
      guard->blobs[guard->blob_count++] = i;
    }
  }
  return guard->count > 0 || guard->date_count > 0 || guard->blob_count > 0;
}

/*
 * Whether a row of the result can hold a text past the limit, a date the
 * sessions cannot carry or a binary value past the blob limit.
 */
static bool can_pass_limit(const VakTextGuard* guard) {
  if (guard->blob_limit > 0 && guard->blob_count > 0) return true;
  if (guard->limit <= 0) return false;
  if (guard->date_count > 0) return true;
  for (int i = 0; i < guard->count; ++i)
    if (guard->widths[i] < 0 || guard->widths[i] > guard->limit) return true;
  return false;
}

static void guard_init(VakTextGuard* guard, TupleDesc desc) {
  guard->pub.receiveSlot = guard_receive;
  guard->pub.rStartup = guard_startup;
  guard->pub.rShutdown = guard_shutdown;
  guard->pub.rDestroy = guard_destroy;
  guard->desc = desc;
  guard->count = -1;
}

/* A new guard of a query, in the query's memory and on the list of guards. */
static VakTextGuard* guard_new(QueryDesc* query) {
  MemoryContext context = query->estate->es_query_cxt;
  VakTextGuard* guard = MemoryContextAllocZero(context, sizeof(VakTextGuard));

  guard_init(guard, query->tupDesc);
  guard->query = query;
  guard->plan = query->plannedstmt;
  guard->on_free.func = guard_forget;
  guard->on_free.arg = guard;
  MemoryContextRegisterResetCallback(context, &guard->on_free);
  guard->next = guards;
  guards = guard;
  return guard;
}

/*
 * The limit of a statement's marker, read in the statement's own part of a
 * source text that may hold several (the client library sends
 * `BEGIN;declare ...;fetch ...` as one text): its location and length (0:
 * the rest of the text).
 */
static int32 statement_limit(const char* source, int location, int length) {
  size_t size;

  if (source == NULL) return 0;
  size = strlen(source);
  if (location < 0 || (size_t)location > size) return 0;
  if (length <= 0 || (size_t)location + (size_t)length > size) length = (int)(size - (size_t)location);
  return vak_text_guard_limit(source + location, (size_t)length);
}

/* Whether a statement's own part of a source text carries the marker of the server's own binary reads. */
static bool statement_blobs_free(const char* source, int location, int length) {
  size_t size;

  if (source == NULL) return false;
  size = strlen(source);
  if (location < 0 || (size_t)location > size) return false;
  if (length <= 0 || (size_t)location + (size_t)length > size) length = (int)(size - (size_t)location);
  return text_blobs_free(source + location, (size_t)length);
}

/*
 * A query marked by its text: its guard, with the marker's limit (sessions
 * of an earlier release) or freed of the blob limit (the server's own
 * binary reads).
 */
static void guard_start(QueryDesc* query, int eflags) {
  int32 limit = 0;
  bool blobs_free = false;

  if (prev_executor_start != NULL)
    prev_executor_start(query, eflags);
  else
    standard_ExecutorStart(query, eflags);
  if ((eflags & EXEC_FLAG_EXPLAIN_ONLY) != 0 || query->tupDesc == NULL || query->estate == NULL ||
      query->plannedstmt == NULL)
    return;
  if (declare_source != NULL && query->sourceText != NULL && strcmp(query->sourceText, declare_source) == 0) {
    limit = declare_limit;
    blobs_free = declare_blobs_free;
  } else if (query->plannedstmt->commandType != CMD_UTILITY) {
    limit =
        statement_limit(query->sourceText, query->plannedstmt->stmt_location, query->plannedstmt->stmt_len);
    blobs_free = statement_blobs_free(query->sourceText, query->plannedstmt->stmt_location,
                                      query->plannedstmt->stmt_len);
  }
  if (limit > 0 || blobs_free) {
    VakTextGuard* guard = guard_new(query);
    guard->marker_limit = limit;
    guard->blobs_free = blobs_free;
  }
}

static void run_next(QueryDesc* query, ScanDirection direction, uint64 count, bool execute_once) {
  if (prev_executor_run != NULL)
    prev_executor_run(query, direction, count, execute_once);
  else
    standard_ExecutorRun(query, direction, count, execute_once);
}

static void guard_run(QueryDesc* query, ScanDirection direction, uint64 count, bool execute_once) {
  VakTextGuard* guard = guard_of(query);
  DestReceiver* dest = query->dest;
  const int32 limit = longest_text > 0 ? longest_text : guard != NULL ? guard->marker_limit : 0;
  const int32 blob_limit = guard != NULL && guard->blobs_free ? 0 : longest_blob;

  if ((limit <= 0 && blob_limit <= 0) || dest == NULL || query->tupDesc == NULL || query->estate == NULL ||
      !leaves_for_client(query, dest)) {
    run_next(query, direction, count, execute_once);
    return;
  }
  if (guard == NULL) guard = guard_new(query);
  guard->limit = limit;
  guard->blob_limit = blob_limit;
  if (!find_text_columns(guard, query->estate->es_query_cxt) || !can_pass_limit(guard)) {
    run_next(query, direction, count, execute_once);
    return;
  }
  guard->inner = dest;
  guard->pub.mydest = dest->mydest;
  query->dest = &guard->pub;
  PG_TRY();
  { run_next(query, direction, count, execute_once); }
  PG_FINALLY();
  { query->dest = dest; }
  PG_END_TRY();
}

static void utility_next(PlannedStmt* statement, const char* text, bool read_only,
                         ProcessUtilityContext context, ParamListInfo params, QueryEnvironment* environment,
                         DestReceiver* dest, QueryCompletion* completion) {
  if (prev_process_utility != NULL)
    prev_process_utility(statement, text, read_only, context, params, environment, dest, completion);
  else
    standard_ProcessUtility(statement, text, read_only, context, params, environment, dest, completion);
}

/*
 * The FETCH of a cursor kept past its transaction's commit: its rows come
 * out of the store the commit filled, not out of a run of its query, and
 * are checked on their way to the FETCH's destination.
 */
static void fetch_from_store(PlannedStmt* statement, const char* text, bool read_only,
                             ProcessUtilityContext context, ParamListInfo params,
                             QueryEnvironment* environment, DestReceiver* dest, QueryCompletion* completion,
                             Portal portal) {
  VakTextGuard guard;

  memset(&guard, 0, sizeof(guard));
  guard_init(&guard, portal->tupDesc);
  guard.limit = longest_text;
  guard.blobs_free =
      text_blobs_free(portal->sourceText, portal->sourceText != NULL ? strlen(portal->sourceText) : 0);
  guard.blob_limit = guard.blobs_free ? 0 : longest_blob;
  if (list_length(portal->stmts) == 1 && IsA(linitial(portal->stmts), PlannedStmt))
    guard.plan = (const PlannedStmt*)linitial(portal->stmts);
  if (!find_text_columns(&guard, CurrentMemoryContext) || !can_pass_limit(&guard)) {
    utility_next(statement, text, read_only, context, params, environment, dest, completion);
    return;
  }
  guard.inner = dest;
  guard.pub.mydest = dest->mydest;
  utility_next(statement, text, read_only, context, params, environment, &guard.pub, completion);
}

/*
 * A DECLARE of a marked query: its cursor's query is guarded (guard_start).
 * A FETCH of a held cursor in a session with the setting: fetch_from_store.
 */
static void guard_utility(PlannedStmt* statement, const char* text, bool read_only,
                          ProcessUtilityContext context, ParamListInfo params, QueryEnvironment* environment,
                          DestReceiver* dest, QueryCompletion* completion) {
  const char* outer_source = declare_source;
  const int32 outer_limit = declare_limit;
  const bool outer_blobs_free = declare_blobs_free;
  int32 limit = 0;
  bool blobs_free = false;

  if ((longest_text > 0 || longest_blob > 0) && statement->utilityStmt != NULL &&
      IsA(statement->utilityStmt, FetchStmt) && dest != NULL &&
      (dest->mydest == DestTuplestore || dest->mydest == DestRemote || dest->mydest == DestRemoteExecute ||
       dest->mydest == DestRemoteSimple)) {
    const FetchStmt* fetch = (const FetchStmt*)statement->utilityStmt;
    const Portal portal =
        fetch->ismove || fetch->portalname == NULL ? NULL : GetPortalByName(fetch->portalname);
    if (PortalIsValid(portal) && portal->holdStore != NULL && portal->tupDesc != NULL) {
      fetch_from_store(statement, text, read_only, context, params, environment, dest, completion, portal);
      return;
    }
  }
  if (statement->utilityStmt != NULL && IsA(statement->utilityStmt, DeclareCursorStmt)) {
    limit = statement_limit(text, statement->stmt_location, statement->stmt_len);
    blobs_free = statement_blobs_free(text, statement->stmt_location, statement->stmt_len);
  }
  if (limit <= 0 && !blobs_free) {
    utility_next(statement, text, read_only, context, params, environment, dest, completion);
    return;
  }
  declare_source = text;
  declare_limit = limit;
  declare_blobs_free = blobs_free;
  PG_TRY();
  { utility_next(statement, text, read_only, context, params, environment, dest, completion); }
  PG_FINALLY();
  {
    declare_source = outer_source;
    declare_limit = outer_limit;
    declare_blobs_free = outer_blobs_free;
  }
  PG_END_TRY();
}

bool vak_text_guard_server_session(void) { return longest_text > 0; }

void vak_text_guard_init(void) {
  DefineCustomIntVariable("vak.longest_text",
                          "The longest text, in bytes, a row this session reads may carry (0: any).",
                          "Set when the session starts; a row holding a longer text is refused before it "
                          "is sent.",
                          &longest_text, 0, 0, PG_INT32_MAX, PGC_BACKEND, 0, NULL, NULL, NULL);
  DefineCustomIntVariable(
      "vak.longest_blob", "The most bytes, a binary value a row this session reads may carry (0: any).",
      "Set when the session starts; a row holding a longer value is refused before it "
      "is sent, unless the value is a shape's or the query is marked as the server's own.",
      &longest_blob, 0, 0, PG_INT32_MAX, PGC_BACKEND, 0, NULL, NULL, NULL);
  MarkGUCPrefixReserved("vak");
  prev_executor_start = ExecutorStart_hook;
  ExecutorStart_hook = guard_start;
  prev_executor_run = ExecutorRun_hook;
  ExecutorRun_hook = guard_run;
  prev_process_utility = ProcessUtility_hook;
  ProcessUtility_hook = guard_utility;
}
