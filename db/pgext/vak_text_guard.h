/*
 * vak_text_guard.h
 *	  The longest-text guard on the rows a session reads (vak.longest_text),
 *	  or a marked query sends (sessions of an earlier release).
 */
#ifndef VAK_TEXT_GUARD_H
#define VAK_TEXT_GUARD_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* Installs the executor hooks; called once from the library's _PG_init. */
extern void vak_text_guard_init(void);

/*
 * The limit a query's source text asks for in its marker, a block comment
 * holding exactly `vak:longest_text=N` (N decimal, 1 to 2147483647, no
 * sign, no leading zero, no blanks) behind the statement's first word
 * (ASCII letters) and one or more blanks: at the text's start (blanks
 * before the word allowed), or behind `DECLARE name [options] CURSOR
 * [WITH[OUT] HOLD] FOR`.  0 when the text carries none.
 */
extern int32_t vak_text_guard_limit(const char* text, size_t length);

/* Whether the session started with vak.longest_text: a session of the server. */
extern bool vak_text_guard_server_session(void);

#endif
