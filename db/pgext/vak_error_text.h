/*
 * vak_error_text.h
 *	  Messages cut to a bounded length before they are logged or sent.
 */
#ifndef VAK_ERROR_TEXT_H
#define VAK_ERROR_TEXT_H

/* The most bytes of a message, its detail, hint or context. */
#define VAK_LONGEST_ERROR_TEXT 2000

/*
 * The most bytes of notices and warnings a session of the server is sent
 * between two ReadyForQuery messages (one request of the client); the
 * first of them always goes, cut.
 */
#define VAK_MOST_NOTICE_BYTES (4 * VAK_LONGEST_ERROR_TEXT)

/*
 * Installs the log hook and the cut of the notices sent to the client;
 * called once from the library's _PG_init.
 */
extern void vak_error_text_init(void);

#endif
