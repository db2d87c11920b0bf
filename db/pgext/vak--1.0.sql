-- Objects of the spatial data server's PostgreSQL extension.
\echo Use "CREATE EXTENSION vak CASCADE" to load this file. \quit

-- Session variables: per-connection values kept in backend memory, untouched
-- by ROLLBACK or a failed statement. A get of an unset variable answers the
-- default given by the caller.
CREATE FUNCTION vak_session_set_int(name text, value integer) RETURNS integer
    AS 'MODULE_PATHNAME', 'vak_session_set_int' LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
CREATE FUNCTION vak_session_get_int(name text, dflt integer DEFAULT NULL) RETURNS integer
    AS 'MODULE_PATHNAME', 'vak_session_get_int' LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
CREATE FUNCTION vak_session_set_text(name text, value text) RETURNS text
    AS 'MODULE_PATHNAME', 'vak_session_set_text' LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
CREATE FUNCTION vak_session_get_text(name text, dflt text DEFAULT NULL) RETURNS text
    AS 'MODULE_PATHNAME', 'vak_session_get_text' LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
GRANT USAGE ON SCHEMA vakext TO PUBLIC;
