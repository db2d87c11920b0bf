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
 * message the server logs (errors under the default log_min_messages); a
 * message below log_min_messages (a notice) is not cut.
 */
#include "postgres.h"

#include "mb/pg_wchar.h"
#include "tcop/tcopprot.h"
#include "utils/elog.h"
#include "vak_error_text.h"

static emit_log_hook_type prev_emit_log_hook = NULL;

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

void vak_error_text_init(void) {
  prev_emit_log_hook = emit_log_hook;
  emit_log_hook = cut_message;
}
