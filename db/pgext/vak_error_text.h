/*
 * vak_error_text.h
 *	  Messages cut to a bounded length before they are logged or sent.
 */
#ifndef VAK_ERROR_TEXT_H
#define VAK_ERROR_TEXT_H

/* The most bytes of a message, its detail, hint or context. */
#define VAK_LONGEST_ERROR_TEXT 2000

/* Installs the log hook; called once from the library's _PG_init. */
extern void vak_error_text_init(void);

#endif
