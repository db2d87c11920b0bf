-- Indexes of the release upgrade on every owner's tables.
--
-- The upgrade of an instance runs as the instance administrator (the
-- database's owner) and brings the deletes table d<id> of every multiversion
-- table up to date, whoever owns it. Only a table's owner may index it, so
-- the index is made here, with the function owner's rights, and only for the
-- database's owner: one plain index over named columns of an existing user
-- table, in the table's schema, optionally in a named tablespace; nothing
-- else. The statistics need no help: the database's owner may ANALYZE every
-- table of the database.
\echo Use "CREATE EXTENSION vak CASCADE" or "ALTER EXTENSION vak UPDATE" to load this file. \quit

-- 0 made, 1 an index or other relation of that name exists in the table's
-- schema (nothing done).
CREATE FUNCTION vk_upgrade_index(tab regclass, index_name name, cols name[], space name) RETURNS integer
    LANGUAGE plpgsql VOLATILE SECURITY DEFINER
    SET search_path = pg_catalog, pg_temp
AS $$
DECLARE
  schema_oid oid;
  schema_name name;
  kind "char";
  list text;
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_database d
                  WHERE d.datname = current_database() AND pg_has_role(session_user, d.datdba, 'MEMBER')) THEN
    RAISE EXCEPTION 'only the owner of the database may index another owner''s table' USING ERRCODE = '42501';
  END IF;
  SELECT c.relnamespace, n.nspname, c.relkind INTO schema_oid, schema_name, kind
    FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE c.oid = tab;
  IF kind IS DISTINCT FROM 'r' OR schema_name IN ('pg_catalog', 'information_schema', 'vakext', 'informix')
     OR schema_name LIKE 'pg\_%' THEN
    RAISE EXCEPTION '% is no user table', tab USING ERRCODE = '42809';
  END IF;
  IF index_name IS NULL OR cols IS NULL OR cardinality(cols) = 0 THEN
    RAISE EXCEPTION 'an index needs a name and columns' USING ERRCODE = '22023';
  END IF;
  IF EXISTS (SELECT 1 FROM pg_class i WHERE i.relname = index_name AND i.relnamespace = schema_oid) THEN
    RETURN 1;
  END IF;
  SELECT string_agg(format('%I', c), ', ' ORDER BY o) INTO list FROM unnest(cols) WITH ORDINALITY AS u(c, o);
  EXECUTE format('CREATE INDEX %I ON %s (%s)%s', index_name, tab, list,
                 CASE WHEN space IS NULL OR space = '' THEN '' ELSE format(' TABLESPACE %I', space) END);
  RETURN 0;
END
$$;

GRANT EXECUTE ON FUNCTION vk_upgrade_index(regclass, name, name[], name) TO PUBLIC;
