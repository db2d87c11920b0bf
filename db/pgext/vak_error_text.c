/*
 * vak_error_text.c
 *	  Every message a session sends or logs is cut to a bounded length.
 *
 * A message may quote a value whole: `invalid input syntax for type
 * integer: "xxx..."` holds all of a 64 MB text, and PostgreSQL builds
 * messages of up to 1 GB.  Sent so, the client's driver reads it whole (the
 * server's worker grew by hundreds of megabytes for one), and the cluster's
 * log keeps it whole (about 1 GB a request).  The log hook runs before the
 * message goes to the log and to the client: it cuts the message, its
 * detail, hint and context and the internal query to VAK_LONGEST_ERROR_TEXT
 * bytes (at a character's end, `...` behind), and keeps a statement longer
 * than that out of the log's STATEMENT line.  The hook runs for every
 * message the server logs (errors under the default log_min_messages).
 *
 * A message below log_min_messages (a notice, RAISE NOTICE of a 64 MB text)
 * never reaches that hook, and goes to the client straight from the
 * message's report.  So the library also stands in front of the session's
 * connection (PqCommMethods, which the server's own parallel workers use
 * the same way): every NoticeResponse on its way out has each of its fields
 * cut as above.  In the server's sessions (vak.longest_text set) the
 * notices of one request, up to its ReadyForQuery, go out only while they
 * add up to VAK_MOST_NOTICE_BYTES (the first always): the client's driver
 * keeps every notice of a statement, and 30,000 warnings of one statement
 * would otherwise pile up there.
 */
#include "postgres.h"

#include "lib/stringinfo.h"
/*
 * Only the connection's methods are wanted of libpq.h; the session's Port
 * (which alone differs with GSSAPI, whose headers a build machine need not
 * have) is never touched here.
 */
#undef ENABLE_GSS
#include "libpq/libpq.h"
#include "mb/pg_wchar.h"
#include "tcop/tcopprot.h"
#include "utils/elog.h"
#include "vak_error_text.h"
#include "vak_text_guard.h"

static emit_log_hook_type prev_emit_log_hook = NULL;
static const PQcommMethods* prev_comm_methods = NULL;
static PQcommMethods cut_comm_methods;
/* The bytes of notices sent since the last ReadyForQuery. */
static size_t notice_bytes = 0;

static void cut(char* text) {
  static const char tail[] = "...";
  size_t length;
  int keep;

  if (text == NULL) return;
  length = strlen(text);
  if (length <= VAK_LONGEST_ERROR_TEXT) return;
  /* Room for the tail inside the bound; the text is longer still. */
  keep =
      pg_mbcliplen(text, (int)Min(length, (size_t)PG_INT32_MAX), VAK_LONGEST_ERROR_TEXT - (int)strlen(tail));
  memcpy(text + keep, tail, sizeof tail);
}

static void cut_message(ErrorData* edata) {
  cut(edata->message);
  cut(edata->detail);
  cut(edata->detail_log);
  cut(edata->hint);
  cut(edata->context);
  cut(edata->internalquery);
  if (debug_query_string != NULL && strlen(debug_query_string) > VAK_LONGEST_ERROR_TEXT)
    edata->hide_stmt = true;
  if (prev_emit_log_hook != NULL) prev_emit_log_hook(edata);
}

/*
 * A NoticeResponse's body, its fields cut: each field is a code byte and a
 * terminated text, and a zero byte ends the list.  A body that does not
 * read so is passed on as it is.
 */
static void cut_notice(const char* body, size_t length, StringInfo out) {
  static const char tail[] = "...";
  const int encoding = pg_get_client_encoding();
  size_t at = 0;

  while (at < length && body[at] != '\0') {
    const char* text = body + at + 1;
    const size_t room = length - at - 1;
    const size_t text_length = strnlen(text, room);

    if (text_length == room) break; /* unterminated */
    appendStringInfoChar(out, body[at]);
    if (text_length <= VAK_LONGEST_ERROR_TEXT) {
      appendBinaryStringInfo(out, text, (int)text_length);
    } else {
      const int keep = pg_encoding_mbcliplen(encoding, text, (int)Min(text_length, (size_t)PG_INT32_MAX),
                                             VAK_LONGEST_ERROR_TEXT - (int)strlen(tail));
      appendBinaryStringInfo(out, text, keep);
      appendStringInfoString(out, tail);
    }
    appendStringInfoChar(out, '\0');
    at += 1 + text_length + 1;
  }
  if (at < length && body[at] == '\0') {
    appendStringInfoChar(out, '\0');
    return;
  }
  resetStringInfo(out);
  appendBinaryStringInfo(out, body, (int)Min(length, (size_t)PG_INT32_MAX));
}

/*
 * Whether a notice goes out, and its body: cut, or left out once the
 * request's notices have used their room.
 */
static bool notice_out(const char** body, size_t* length, StringInfo cut) {
  if (vak_text_guard_server_session() && notice_bytes >= VAK_MOST_NOTICE_BYTES) return false;
  cut_notice(*body, *length, cut);
  *body = cut->data;
  *length = (size_t)cut->len;
  notice_bytes += *length;
  return true;
}

static int cut_putmessage(char type, const char* body, size_t length) {
  StringInfoData cut;
  int result = 0;

  if (type != 'N') {
    /* A ReadyForQuery ends the request. */
    if (type == 'Z') notice_bytes = 0;
    return prev_comm_methods->putmessage(type, body, length);
  }
  initStringInfo(&cut);
  if (notice_out(&body, &length, &cut)) result = prev_comm_methods->putmessage(type, body, length);
  pfree(cut.data);
  return result;
}

static void cut_putmessage_noblock(char type, const char* body, size_t length) {
  StringInfoData cut;

  if (type != 'N') {
    /* A ReadyForQuery ends the request. */
    if (type == 'Z') notice_bytes = 0;
    prev_comm_methods->putmessage_noblock(type, body, length);
    return;
  }
  initStringInfo(&cut);
  if (notice_out(&body, &length, &cut)) prev_comm_methods->putmessage_noblock(type, body, length);
  pfree(cut.data);
}

void vak_error_text_init(void) {
  prev_emit_log_hook = emit_log_hook;
  emit_log_hook = cut_message;
  /* The connection's methods as the session has them now, with the notices cut on their way. */
  if (PqCommMethods != NULL) {
    prev_comm_methods = PqCommMethods;
    cut_comm_methods = *PqCommMethods;
    cut_comm_methods.putmessage = cut_putmessage;
    cut_comm_methods.putmessage_noblock = cut_putmessage_noblock;
    PqCommMethods = &cut_comm_methods;
  }
}
