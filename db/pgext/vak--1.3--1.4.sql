-- Coordinate systems that outside readers see.
--
-- A layer's geometry column is typed with the PostGIS srid of its
-- coordinate system, so that geometry_columns and the programs reading it
-- (desktop GIS, ogr tools) place the layer on a map. The server knows each
-- system by its own text; the srid it gets in spatial_ref_sys is
--   - the EPSG row PostGIS ships, when PROJ identifies the text as that
--     EPSG system (the server passes the code);
--   - else a row of authority 'VAK' numbered from 900000, holding the WKT
--     and PROJ string PROJ writes for the text; one row per distinct WKT,
--     so a row can only ever describe what its text says;
--   - 0 for a reference without a coordinate system.
-- spatial_ref_sys belongs to the cluster's superuser: the function runs with
-- its owner's rights and a fixed search path, and only adds rows.
\echo Use "CREATE EXTENSION vak CASCADE" or "ALTER EXTENSION vak UPDATE" to load this file. \quit

CREATE FUNCTION vk_reader_srid(epsg integer, wkt text, proj text, server_srid integer) RETURNS integer
    LANGUAGE plpgsql VOLATILE SECURITY DEFINER
    SET search_path = pg_catalog, pg_temp
AS $$
DECLARE
  sys regclass;
  found integer;
BEGIN
  SELECT pg_catalog.format('%I.spatial_ref_sys', n.nspname)::regclass INTO sys
    FROM pg_catalog.pg_extension e JOIN pg_catalog.pg_namespace n ON n.oid = e.extnamespace
   WHERE e.extname = 'postgis';
  IF epsg IS NOT NULL AND epsg > 0 THEN
    EXECUTE pg_catalog.format('SELECT srid FROM %s WHERE srid = $1 AND upper(auth_name) = ''EPSG''', sys)
       INTO found USING epsg;
    IF found IS NOT NULL THEN
      RETURN found;
    END IF;
  END IF;
  IF wkt IS NULL OR pg_catalog.btrim(wkt) = '' OR pg_catalog.length(wkt) > 2048
     OR proj IS NULL OR pg_catalog.length(proj) > 2048 THEN
    RETURN 0;
  END IF;
  -- One creator at a time picks the next number; readers are not held up.
  EXECUTE pg_catalog.format('LOCK TABLE %s IN SHARE ROW EXCLUSIVE MODE', sys);
  EXECUTE pg_catalog.format('SELECT srid FROM %s WHERE auth_name = ''VAK'' AND srtext = $1 ORDER BY srid LIMIT 1', sys)
     INTO found USING wkt;
  IF found IS NOT NULL THEN
    RETURN found;
  END IF;
  EXECUTE pg_catalog.format('SELECT COALESCE(max(srid) + 1, 900000) FROM %s WHERE srid BETWEEN 900000 AND 998999', sys)
     INTO found;
  IF found > 998999 THEN
    RETURN 0;
  END IF;
  EXECUTE pg_catalog.format('INSERT INTO %s (srid, auth_name, auth_srid, srtext, proj4text) VALUES ($1, ''VAK'', $2, $3, $4)', sys)
     USING found, server_srid, wkt, proj;
  RETURN found;
END
$$;

GRANT EXECUTE ON FUNCTION vk_reader_srid(integer, text, text, integer) TO PUBLIC;

-- Types an existing geometry column of a layer with its reader srid: the
-- upgrade of an instance whose layers were made before columns carried
-- one. Only the database's owner (the instance administrator) may call it,
-- only for a geometry column without an srid, and it does nothing else: the
-- shapes keep their coordinates, the views over the column (a multiversion
-- table's views and their triggers) are made again as they were, with their
-- owners, options and grants. 0 done, 1 already typed with this srid, 2
-- a column of a domain over geometry, left as it is.
CREATE FUNCTION vk_set_reader_srid(tab regclass, col name, new_srid integer) RETURNS integer
    LANGUAGE plpgsql VOLATILE SECURITY DEFINER
    SET search_path = pg_catalog, pg_temp
AS $$
DECLARE
  geom oid;
  colnum smallint;
  have integer;
  kind oid;
  postgis text;
  v record;
  views jsonb := '[]'::jsonb;
  item jsonb;
  i integer;
  g record;
  t text;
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
  -- The srid sits in bits 8..28 of a geometry typmod; -1 is none.
  IF have >= 0 AND ((have & x'0FFFFF00'::integer) >> 8) = new_srid THEN
    RETURN 1;
  END IF;
  IF have >= 0 AND ((have & x'0FFFFF00'::integer) >> 8) <> 0 THEN
    RAISE EXCEPTION 'column % of % already has an srid', col, tab USING ERRCODE = '22023';
  END IF;
  -- The views over the column, and the views over those, deepest first.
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
  EXECUTE format('ALTER TABLE %s ALTER COLUMN %I TYPE %I.geometry(Geometry,%s) USING %I.ST_SetSRID(%I, %s)',
                 tab, col, postgis, new_srid, postgis, col, new_srid);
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
  RETURN 0;
END
$$;

GRANT EXECUTE ON FUNCTION vk_set_reader_srid(regclass, name, integer) TO PUBLIC;
