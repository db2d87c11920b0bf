-- Layers whose shapes may have z or measures, under a coordinate system.
--
-- A geometry column typed with an srid, geometry(Geometry,32633), is a
-- two-dimensional column: PostGIS refuses a shape with z or measures there.
-- The server makes the spatial column of a layer whose shapes may have z or
-- measures (with or without them, row by row) plain geometry with a check of
-- its srid instead,
--     geometry CONSTRAINT col_srid CHECK (st_srid(col) = 32633)
-- which takes every coordinate variant and which PostGIS's geometry_columns
-- reads as the column's srid. vk_set_layer_srid brings the column of such a
-- layer made earlier into that form for the upgrade; it and
-- vk_set_reader_srid share the making again of the views over the column.
\echo Use "CREATE EXTENSION vak CASCADE" or "ALTER EXTENSION vak UPDATE" to load this file. \quit

-- The srid a check of the column alone keeps it in ("CHECK ((st_srid(col) =
-- 32633))", as geometry_columns reads it), or NULL.
CREATE FUNCTION vk_checked_srid(tab regclass, colnum smallint) RETURNS integer
    LANGUAGE sql STABLE
    SET search_path = pg_catalog, pg_temp
AS $$
  SELECT substring(d.def FROM 'srid\([^)]*\) = ([0-9]+)\)')::integer
    FROM pg_constraint co CROSS JOIN LATERAL (SELECT pg_get_constraintdef(co.oid) AS def) d
   WHERE co.conrelid = tab AND co.contype = 'c' AND co.conkey = ARRAY[colnum]
     AND d.def ~ 'srid\([^)]*\) = [0-9]+\)'
   ORDER BY co.oid LIMIT 1
$$;

-- Runs `change`, an ALTER TABLE of the column colnum of tab that views over
-- it would forbid: the views over the column, and the views over those, are
-- dropped deepest first and made again afterwards as they were, with their
-- owners, options, grants and triggers. Only for the functions here, which
-- check who calls them.
CREATE FUNCTION vk_alter_under_views(tab regclass, colnum smallint, change text) RETURNS void
    LANGUAGE plpgsql VOLATILE
    SET search_path = pg_catalog, pg_temp
AS $$
DECLARE
  v record;
  views jsonb := '[]'::jsonb;
  item jsonb;
  i integer;
  g record;
  t text;
BEGIN
  FOR v IN
    WITH RECURSIVE deps(oid, depth) AS (
      SELECT DISTINCT r.ev_class, 1
        FROM pg_depend d JOIN pg_rewrite r ON r.oid = d.objid
       WHERE d.classid = 'pg_rewrite'::regclass AND d.refclassid = 'pg_class'::regclass
         AND d.refobjid = tab AND d.refobjsubid = colnum AND r.ev_class <> tab
      UNION
      SELECT r.ev_class, deps.depth + 1
        FROM deps JOIN pg_depend d ON d.refobjid = deps.oid AND d.refclassid = 'pg_class'::regclass
                  JOIN pg_rewrite r ON r.oid = d.objid AND d.classid = 'pg_rewrite'::regclass
       WHERE r.ev_class <> deps.oid AND deps.depth < 32)
    SELECT c.oid, max(deps.depth) AS depth FROM deps JOIN pg_class c ON c.oid = deps.oid
     WHERE c.relkind = 'v' GROUP BY c.oid ORDER BY max(deps.depth) DESC
  LOOP
    views := views || jsonb_build_array(jsonb_build_object(
      'name', v.oid::regclass::text,
      'def', pg_get_viewdef(v.oid),
      'owner', (SELECT quote_ident(rolname) FROM pg_roles WHERE oid = (SELECT relowner FROM pg_class WHERE oid = v.oid)),
      'options', (SELECT array_to_string(reloptions, ',') FROM pg_class WHERE oid = v.oid),
      'grants', (SELECT coalesce(jsonb_agg(jsonb_build_object(
                         'who', CASE WHEN x.grantee = 0 THEN 'PUBLIC'
                                     ELSE quote_ident((SELECT rolname FROM pg_roles WHERE oid = x.grantee)) END,
                         'what', x.privilege_type, 'option', x.is_grantable)), '[]'::jsonb)
                   FROM pg_class c, aclexplode(c.relacl) x WHERE c.oid = v.oid),
      'triggers', (SELECT coalesce(jsonb_agg(pg_get_triggerdef(tg.oid)), '[]'::jsonb)
                     FROM pg_trigger tg WHERE tg.tgrelid = v.oid AND NOT tg.tgisinternal)));
  END LOOP;
  FOR i IN 0 .. jsonb_array_length(views) - 1 LOOP
    EXECUTE format('DROP VIEW %s', views -> i ->> 'name');
  END LOOP;
  EXECUTE change;
  FOR i IN REVERSE jsonb_array_length(views) - 1 .. 0 LOOP
    item := views -> i;
    EXECUTE format('CREATE VIEW %s%s AS %s', item ->> 'name',
                   CASE WHEN coalesce(item ->> 'options', '') = '' THEN ''
                        ELSE ' WITH (' || (item ->> 'options') || ')' END,
                   item ->> 'def');
    EXECUTE format('ALTER VIEW %s OWNER TO %s', item ->> 'name', item ->> 'owner');
    EXECUTE format('REVOKE ALL ON %s FROM PUBLIC', item ->> 'name');
    FOR g IN SELECT * FROM jsonb_to_recordset(item -> 'grants') AS x(who text, what text, option boolean) LOOP
      EXECUTE format('GRANT %s ON %s TO %s%s', g.what, item ->> 'name', g.who,
                     CASE WHEN g.option THEN ' WITH GRANT OPTION' ELSE '' END);
    END LOOP;
    FOR t IN SELECT jsonb_array_elements_text(item -> 'triggers') LOOP
      EXECUTE t;
    END LOOP;
  END LOOP;
END
$$;

REVOKE ALL ON FUNCTION vk_alter_under_views(regclass, smallint, text) FROM PUBLIC;

-- As in 1.4, with the views made again by vk_alter_under_views; a column
-- that keeps its srid in a check (a layer whose shapes may have z or
-- measures) counts as typed with it.
CREATE OR REPLACE FUNCTION vk_set_reader_srid(tab regclass, col name, new_srid integer) RETURNS integer
    LANGUAGE plpgsql VOLATILE SECURITY DEFINER
    SET search_path = pg_catalog, pg_temp
AS $$
DECLARE
  geom oid;
  colnum smallint;
  have integer;
  kind oid;
  postgis text;
  checked integer;
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_database d
                  WHERE d.datname = current_database() AND pg_has_role(session_user, d.datdba, 'MEMBER')) THEN
    RAISE EXCEPTION 'only the owner of the database may type a layer''s column' USING ERRCODE = '42501';
  END IF;
  IF new_srid IS NULL OR new_srid <= 0 THEN
    RAISE EXCEPTION 'srid % is no srid of a coordinate system', new_srid USING ERRCODE = '22023';
  END IF;
  SELECT n.nspname INTO postgis
    FROM pg_extension e JOIN pg_namespace n ON n.oid = e.extnamespace WHERE e.extname = 'postgis';
  geom := format('%I.geometry', postgis)::regtype;
  SELECT a.attnum, a.atttypmod, a.atttypid INTO colnum, have, kind
    FROM pg_attribute a WHERE a.attrelid = tab AND a.attname = col AND NOT a.attisdropped;
  IF colnum IS NULL THEN
    RAISE EXCEPTION 'column % of % does not exist', col, tab USING ERRCODE = '42703';
  END IF;
  IF kind <> geom THEN
    RETURN 2;  -- a column of a domain over geometry keeps its type
  END IF;
  IF have < 0 THEN
    checked := @extschema@.vk_checked_srid(tab, colnum);
    IF checked = new_srid THEN
      RETURN 1;
    ELSIF checked IS NOT NULL THEN
      RAISE EXCEPTION 'column % of % already has an srid', col, tab USING ERRCODE = '22023';
    END IF;
  END IF;
  -- The srid sits in bits 8..28 of a geometry typmod; -1 is none.
  IF have >= 0 AND ((have & x'0FFFFF00'::integer) >> 8) = new_srid THEN
    RETURN 1;
  END IF;
  IF have >= 0 AND ((have & x'0FFFFF00'::integer) >> 8) <> 0 THEN
    RAISE EXCEPTION 'column % of % already has an srid', col, tab USING ERRCODE = '22023';
  END IF;
  PERFORM @extschema@.vk_alter_under_views(tab, colnum,
    format('ALTER TABLE %s ALTER COLUMN %I TYPE %I.geometry(Geometry,%s) USING %I.ST_SetSRID(%I, %s)',
           tab, col, postgis, new_srid, postgis, col, new_srid));
  RETURN 0;
END
$$;

-- Gives the geometry column of a layer whose shapes may have z or measures
-- its srid for the upgrade: the column becomes plain geometry with a check
-- of the srid, its shapes take the srid and keep their coordinates, z and
-- measures. A column typed with that srid as a two-dimensional one (as the
-- server made them before) is made so too. Only the database's owner may
-- call it; the views over the column are made again as they were. 0 done,
-- 1 already so, 2 a column of a domain over geometry or one typed with a
-- kind or dimension of its own, left as it is.
CREATE FUNCTION vk_set_layer_srid(tab regclass, col name, new_srid integer) RETURNS integer
    LANGUAGE plpgsql VOLATILE SECURITY DEFINER
    SET search_path = pg_catalog, pg_temp
AS $$
DECLARE
  geom oid;
  colnum smallint;
  have integer;
  kind oid;
  postgis text;
  typed integer;
  checked integer;
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_database d
                  WHERE d.datname = current_database() AND pg_has_role(session_user, d.datdba, 'MEMBER')) THEN
    RAISE EXCEPTION 'only the owner of the database may change a layer''s column' USING ERRCODE = '42501';
  END IF;
  IF new_srid IS NULL OR new_srid <= 0 THEN
    RAISE EXCEPTION 'srid % is no srid of a coordinate system', new_srid USING ERRCODE = '22023';
  END IF;
  SELECT n.nspname INTO postgis
    FROM pg_extension e JOIN pg_namespace n ON n.oid = e.extnamespace WHERE e.extname = 'postgis';
  geom := format('%I.geometry', postgis)::regtype;
  SELECT a.attnum, a.atttypmod, a.atttypid INTO colnum, have, kind
    FROM pg_attribute a WHERE a.attrelid = tab AND a.attname = col AND NOT a.attisdropped;
  IF colnum IS NULL THEN
    RAISE EXCEPTION 'column % of % does not exist', col, tab USING ERRCODE = '42703';
  END IF;
  -- The low byte of a geometry typmod holds its kind and its z and m flags:
  -- 0 is Geometry in two dimensions.
  IF kind <> geom OR (have >= 0 AND (have & 255) <> 0) THEN
    RETURN 2;
  END IF;
  typed := CASE WHEN have >= 0 THEN (have & x'0FFFFF00'::integer) >> 8 ELSE 0 END;
  checked := @extschema@.vk_checked_srid(tab, colnum);
  IF (typed <> 0 AND typed <> new_srid) OR checked <> new_srid THEN
    RAISE EXCEPTION 'column % of % already has an srid', col, tab USING ERRCODE = '22023';
  END IF;
  IF have < 0 AND checked = new_srid THEN
    RETURN 1;
  END IF;
  PERFORM @extschema@.vk_alter_under_views(tab, colnum,
    format('ALTER TABLE %s ALTER COLUMN %I TYPE %I.geometry USING %I.ST_SetSRID(%I, %s)',
           tab, col, postgis, postgis, col, new_srid));
  IF checked IS NULL THEN
    EXECUTE format('ALTER TABLE %s ADD CONSTRAINT %I CHECK (%I.st_srid(%I) = %s)',
                   tab, col || '_srid', postgis, col, new_srid);
  END IF;
  RETURN 0;
END
$$;

GRANT EXECUTE ON FUNCTION vk_set_layer_srid(regclass, name, integer) TO PUBLIC;
