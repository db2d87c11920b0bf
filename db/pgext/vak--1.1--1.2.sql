-- Lineage sets of the state and version routines: a set of state ids held
-- as the text of an integer[] ('{0,3,7}'), in the order the ids were added,
-- each id once.
\echo Use "CREATE EXTENSION vak CASCADE" or "ALTER EXTENSION vak UPDATE" to load this file. \quit

-- The set with the id added (unchanged when it holds it already, and for a
-- NULL id). A NULL set counts as empty. The third argument is not used.
CREATE FUNCTION vk_lineage_insert(lineage text, state_id integer, flag text DEFAULT 't') RETURNS text
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    RETURN (SELECT CASE WHEN state_id IS NULL OR state_id = ANY (s) THEN s::text
                        ELSE (s || state_id)::text END
            FROM (SELECT coalesce(nullif(btrim(lineage), ''), '{}')::integer[] AS s) v);

-- The set without the id; with a NULL id the emptied set.
CREATE FUNCTION vk_lineage_delete(lineage text, state_id integer) RETURNS text
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    RETURN CASE WHEN state_id IS NULL THEN '{}'
                ELSE pg_catalog.array_remove(coalesce(nullif(btrim(lineage), ''), '{}')::integer[],
                                             state_id)::text END;

GRANT EXECUTE ON FUNCTION vk_lineage_insert(text, integer, text), vk_lineage_delete(text, integer) TO PUBLIC;
