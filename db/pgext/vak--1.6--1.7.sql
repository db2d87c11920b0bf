-- What a layer's table refuses or mends itself, whoever writes it: a shape
-- beyond the layer's grid is refused by a named check of the spatial
-- column, and a companion value that an update of the geometry left behind
-- is cleared. vk_guard_layer makes both on a layer's table (at the layer's
-- creation, and for layers made earlier by the upgrade).
\echo Use "CREATE EXTENSION vak CASCADE" or "ALTER EXTENSION vak UPDATE" to load this file. \quit

-- The first of a layer table's two companion triggers: it fires only for an
-- update that names the companion column (UPDATE OF) and changes the
-- geometry while the companion bytes stay the same, and marks the row as
-- written with its companion value, for the second trigger, which fires
-- right after it on the same row.
CREATE FUNCTION vk_companion_written() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path = pg_catalog, pg_temp
AS $$
BEGIN
  PERFORM set_config('vak_companion.written', 'on', true);
  RETURN NEW;
END
$$;

-- The second: for the same rows, whether the update named the companion
-- column or not. Unless the first marked the row, the geometry changed
-- without its companion value (a program that does not know it), which no
-- longer belongs to it: it is cleared, and the row reads from its geometry.
-- TG_ARGV[0] is the companion column. The mark is used up either way.
CREATE FUNCTION vk_companion_stale() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path = pg_catalog, pg_temp
AS $$
BEGIN
  IF current_setting('vak_companion.written', true) = 'on' THEN
    PERFORM set_config('vak_companion.written', '', true);
    RETURN NEW;
  END IF;
  RETURN jsonb_populate_record(NEW, jsonb_build_object(TG_ARGV[0], NULL));
END
$$;

-- The kind (relkind) of the layer table tab, for the owner of the table or
-- of the database (session_user: the functions below run as their owner);
-- anyone else is refused (42501).
CREATE FUNCTION vk_guarded_kind(tab regclass) RETURNS "char"
    LANGUAGE plpgsql STABLE
    SET search_path = pg_catalog, pg_temp
AS $$
DECLARE
  kind "char";
  owner oid;
BEGIN
  SELECT c.relkind, c.relowner INTO kind, owner FROM pg_class c WHERE c.oid = tab;
  IF NOT pg_has_role(session_user, owner, 'MEMBER')
     AND NOT EXISTS (SELECT 1 FROM pg_database d
                      WHERE d.datname = current_database() AND pg_has_role(session_user, d.datdba, 'MEMBER')) THEN
    RAISE EXCEPTION 'only the owner of % or of the database may change the guards of its layer', tab
      USING ERRCODE = '42501';
  END IF;
  RETURN kind;
END
$$;

-- Makes on the layer table tab the check "<col>_grid", which refuses a
-- shape with a coordinate beyond the layer's grid: a coordinate v of an
-- axis of origin o and units u must give (v - o) * u + 0.5 above 0 and at
-- most 2147483647, the system units the server keeps and reads (x and y
-- always, z where the shape has z, measures other than NaN where it has
-- measures; a NULL or empty shape passes). And, when tab has the
-- companion column <col>_vkx, the two triggers above. Whatever was there
-- under those names is made again. The check is made NOT VALID, then validated when no row breaks
-- it; otherwise it stays NOT VALID (new rows are checked all the same) and
-- the rows that break it are answered, at most 100: the value of rowid (or
-- the row's ctid when rowid is NULL) and which coordinates lie where. For
-- the owner of the table or of the database only; a view or a column that
-- is not there is left alone.
CREATE FUNCTION vk_guard_layer(tab regclass, col name, rowid name, ox float8, oy float8, xyunits float8,
                               oz float8, zunits float8, om float8, munits float8)
    RETURNS TABLE (row_id text, why text)
    LANGUAGE plpgsql VOLATILE SECURITY DEFINER
    SET search_path = pg_catalog, pg_temp
    SET extra_float_digits = 3
AS $$
DECLARE
  kind "char";
  postgis text;
  side name := left(col, 59) || '_vkx';
  grid name := left(col, 58) || '_grid';
  box text;
  axes text[][];
  axis text[];
  fits text[] := '{}';
  reasons text[] := '{}';
  one text;
  lo text;
  hi text;
  check_sql text;
  found boolean := false;
BEGIN
  kind := @extschema@.vk_guarded_kind(tab);
  IF kind NOT IN ('r', 'p') OR NOT EXISTS (SELECT 1 FROM pg_attribute a
                                            WHERE a.attrelid = tab AND a.attname = col AND NOT a.attisdropped) THEN
    RETURN;
  END IF;
  SELECT n.nspname INTO postgis
    FROM pg_extension e JOIN pg_namespace n ON n.oid = e.extnamespace WHERE e.extname = 'postgis';
  box := format('CAST(%I AS %I.box3d)', col, postgis);
  -- axis, lowest value, highest value, origin, units, when the axis counts
  axes := ARRAY[
    ARRAY['x', format('%I.st_xmin(%s)', postgis, box), format('%I.st_xmax(%s)', postgis, box),
          ox::text, xyunits::text, 'true'],
    ARRAY['y', format('%I.st_ymin(%s)', postgis, box), format('%I.st_ymax(%s)', postgis, box),
          oy::text, xyunits::text, 'true'],
    ARRAY['z', format('%I.st_zmin(%s)', postgis, box), format('%I.st_zmax(%s)', postgis, box),
          oz::text, zunits::text, format('%I.st_zmflag(%I) >= 2', postgis, col)],
    ARRAY['m', format('@extschema@.vk_mmin(%I)', col), format('@extschema@.vk_mmax(%I)', col),
          om::text, munits::text, format('%I.st_zmflag(%I) IN (1, 3)', postgis, col)]];
  FOREACH axis SLICE 1 IN ARRAY axes LOOP
    one := format('((%1$s - %3$L::float8) * %4$L::float8 + 0.5::float8 > 0::float8 AND '
                  '(%2$s - %3$L::float8) * %4$L::float8 + 0.5::float8 <= 2147483647::float8)',
                  axis[2], axis[3], axis[4], axis[5]);
    IF axis[6] <> 'true' THEN
      one := format('(NOT %s OR %s)', axis[6], one);
    END IF;
    fits := fits || one;
    -- The grid's range of the axis, for the answer.
    lo := axis[4];
    hi := (axis[4]::float8 + 2147483646.5::float8 / axis[5]::float8)::text;
    reasons := reasons || format('CASE WHEN NOT %s THEN %L || %s || %L || %s || %L END', one,
                                 axis[1] || ' from ', axis[2], ' to ', axis[3],
                                 ' lies beyond the grid''s ' || lo || ' to ' || hi);
  END LOOP;
  check_sql := array_to_string(fits, ' AND ');
  EXECUTE format('ALTER TABLE %s DROP CONSTRAINT IF EXISTS %I, ADD CONSTRAINT %I CHECK (%s) NOT VALID',
                 tab, grid, grid, check_sql);
  IF EXISTS (SELECT 1 FROM pg_attribute a WHERE a.attrelid = tab AND a.attname = side AND NOT a.attisdropped) THEN
    one := format('(CAST(NEW.%1$I AS bytea) IS DISTINCT FROM CAST(OLD.%1$I AS bytea) AND '
                  'NEW.%2$I IS NOT DISTINCT FROM OLD.%2$I AND NEW.%2$I IS NOT NULL)', col, side);
    EXECUTE format('CREATE OR REPLACE TRIGGER %I BEFORE UPDATE OF %I ON %s FOR EACH ROW WHEN %s '
                   'EXECUTE FUNCTION @extschema@.vk_companion_written()',
                   left(side, 53) || '_1_set', side, tab, one);
    EXECUTE format('CREATE OR REPLACE TRIGGER %I BEFORE UPDATE ON %s FOR EACH ROW WHEN %s '
                   'EXECUTE FUNCTION @extschema@.vk_companion_stale(%L)',
                   left(side, 53) || '_2_old', tab, one, side);
  END IF;
  FOR row_id, why IN EXECUTE format('SELECT %s::text, concat_ws(''; '', %s) FROM %s WHERE NOT (%s) LIMIT 100',
                                    CASE WHEN rowid IS NULL THEN 'ctid' ELSE quote_ident(rowid) END,
                                    array_to_string(reasons, ', '), tab, check_sql) LOOP
    found := true;
    RETURN NEXT;
  END LOOP;
  IF NOT found THEN
    EXECUTE format('ALTER TABLE %s VALIDATE CONSTRAINT %I', tab, grid);
  END IF;
END
$$;

GRANT EXECUTE ON FUNCTION vk_guard_layer(regclass, name, name, float8, float8, float8, float8, float8, float8,
                                         float8) TO PUBLIC;

-- Takes the check and the triggers vk_guard_layer made off the layer table
-- tab again (the layer is deleted; its columns may then be dropped, which
-- the triggers would forbid). For the same callers; nothing made, or no
-- table (NULL), is no error.
CREATE FUNCTION vk_unguard_layer(tab regclass, col name) RETURNS void
    LANGUAGE plpgsql VOLATILE STRICT SECURITY DEFINER
    SET search_path = pg_catalog, pg_temp
AS $$
DECLARE
  kind "char";
  side name := left(col, 59) || '_vkx';
BEGIN
  kind := @extschema@.vk_guarded_kind(tab);
  IF kind NOT IN ('r', 'p') THEN
    RETURN;
  END IF;
  EXECUTE format('ALTER TABLE %s DROP CONSTRAINT IF EXISTS %I', tab, left(col, 58) || '_grid');
  EXECUTE format('DROP TRIGGER IF EXISTS %I ON %s', left(side, 53) || '_1_set', tab);
  EXECUTE format('DROP TRIGGER IF EXISTS %I ON %s', left(side, 53) || '_2_old', tab);
END
$$;

GRANT EXECUTE ON FUNCTION vk_unguard_layer(regclass, name) TO PUBLIC;


-- Gives the row-id column of the table of the server's registration
-- registration (a table or a partitioned table) the default that gives a
-- row written without a row id one of the server's ids, and makes what it
-- needs in the table's schema, all owned by the table's owner: the
-- descending sequence r<registration> (one of an earlier release, counting
-- up, is turned round), the table of given ids r<registration>_ids (whoever
-- may draw from the sequence may claim in it), the ids the table and its
-- adds table a<registration> hold in the sequence's range claimed, and the
-- function r<registration>_next () the default calls. That function runs
-- with the table owner's rights and refuses a caller who may insert into
-- no column of the table; it takes the sequence's next id that no row of
-- the table or of its adds table holds and that nobody claimed, and claims
-- it. The table and its row-id column are the ones the server's registry
-- names, in the schema of the table's owner (else 42501). For the owner of
-- the table or of the database only (so that the administrator gives it
-- to every owner's tables, in schemas he may not use).
CREATE FUNCTION vk_give_rowid_default(registration integer) RETURNS void
    LANGUAGE plpgsql VOLATILE STRICT SECURITY DEFINER
    SET search_path = pg_catalog, pg_temp
AS $$
DECLARE
  tab regclass;
  kind "char";
  owner name;
  nsp name;
  rowid name;
  seq text;
  ids text;
  fn text;
  adds regclass;
  step bigint;
  lowest constant integer := 2136997887;
  shape text := format(' AS integer INCREMENT BY -1 MINVALUE %s MAXVALUE 2147483647 NO CYCLE', lowest);
BEGIN
  IF to_regclass('vak.table_registry') IS NOT NULL THEN
    EXECUTE 'SELECT lower(t.owner), to_regclass(format(''%I.%I'', lower(t.owner), lower(t.table_name))), '
            'lower(t.rowid_column) FROM vak.table_registry t WHERE t.registration_id = $1'
      INTO nsp, tab, rowid USING registration;
  END IF;
  IF tab IS NULL OR NOT EXISTS (SELECT 1 FROM pg_attribute a
                                 WHERE a.attrelid = tab AND a.attname = rowid AND NOT a.attisdropped) THEN
    RAISE EXCEPTION 'registration % names no table with its row-id column', registration
      USING ERRCODE = '42P01';
  END IF;
  kind := @extschema@.vk_guarded_kind(tab);
  IF kind NOT IN ('r', 'p') THEN
    RAISE EXCEPTION '% is not a table', tab USING ERRCODE = '42809';
  END IF;
  -- Everything is made in the owner's own schema, as the server names it.
  SELECT r.rolname INTO owner FROM pg_class c JOIN pg_roles r ON r.oid = c.relowner WHERE c.oid = tab;
  IF owner <> nsp THEN
    RAISE EXCEPTION '% is not owned by %, whose schema it lies in', tab, nsp USING ERRCODE = '42501';
  END IF;
  seq := format('%I.%I', nsp, 'r' || registration);
  ids := format('%I.%I', nsp, 'r' || registration || '_ids');
  fn := format('%I.%I', nsp, 'r' || registration || '_next');
  adds := to_regclass(format('%I.%I', nsp, 'a' || registration));

  IF to_regclass(seq) IS NULL THEN
    EXECUTE format('CREATE SEQUENCE %s%s START WITH 2147483647', seq, shape);
  ELSE
    SELECT q.seqincrement INTO step FROM pg_sequence q WHERE q.seqrelid = to_regclass(seq);
    IF step > 0 THEN
      EXECUTE format('ALTER SEQUENCE %s%s START WITH 2147483647 RESTART WITH 2147483647', seq, shape);
    END IF;
  END IF;
  EXECUTE format('ALTER SEQUENCE %s OWNER TO %I', seq, owner);
  IF to_regclass(ids) IS NULL THEN
    EXECUTE format('CREATE TABLE %s (row_id integer PRIMARY KEY)', ids);
    EXECUTE format('ALTER TABLE %s OWNER TO %I', ids, owner);
    EXECUTE format('ALTER TABLE %s ENABLE ROW LEVEL SECURITY', ids);
    EXECUTE format('CREATE POLICY given ON %s FOR INSERT TO PUBLIC '
                   'WITH CHECK (pg_catalog.has_sequence_privilege(%L, ''USAGE''))', ids, seq);
    EXECUTE format('REVOKE ALL ON %s FROM PUBLIC', ids);
    EXECUTE format('GRANT INSERT ON %s TO PUBLIC', ids);
  END IF;
  EXECUTE format('INSERT INTO %s (row_id) SELECT %I FROM %s WHERE %I >= %s ON CONFLICT DO NOTHING',
                 ids, rowid, tab, rowid, lowest);
  IF adds IS NOT NULL THEN
    EXECUTE format('INSERT INTO %s (row_id) SELECT %I FROM %s WHERE %I >= %s ON CONFLICT DO NOTHING',
                   ids, rowid, adds, rowid, lowest);
  END IF;

  -- The caller is the role the session has set (SET ROLE), else the
  -- session's user: inside another function running with its owner's
  -- rights, the session's role is asked, never the owner.
  EXECUTE format($f$CREATE OR REPLACE FUNCTION %1$s () RETURNS integer
    LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, pg_temp
    AS $body$
    DECLARE
      v integer;
      held boolean;
      caller text := CASE WHEN current_setting('role') = 'none' THEN session_user ELSE current_setting('role') END;
    BEGIN
      IF NOT has_any_column_privilege(caller, %2$L, 'INSERT') THEN
        RAISE EXCEPTION 'permission denied for table %%: %% may not insert into it', %2$L, caller
          USING ERRCODE = '42501';
      END IF;
      LOOP
        BEGIN
          v := nextval(%3$L);
        EXCEPTION WHEN sequence_generator_limit_exceeded THEN
          RAISE EXCEPTION 'the table %% has given all the row ids of rows written without one (%4$s to 2147483647)',
            %2$L USING ERRCODE = '2200H';
        END;
        PERFORM pg_advisory_xact_lock(%5$s, v);
        IF EXISTS (SELECT 1 FROM %2$s WHERE %6$I = v) THEN
          CONTINUE;
        END IF;
        IF to_regclass(%7$L) IS NOT NULL THEN
          EXECUTE format('SELECT EXISTS (SELECT 1 FROM %%s WHERE %%I = $1)', %7$L, %6$L) INTO held USING v;
          CONTINUE WHEN held;
        END IF;
        INSERT INTO %8$s (row_id) VALUES (v) ON CONFLICT DO NOTHING;
        EXIT WHEN FOUND;
      END LOOP;
      RETURN v;
    END
    $body$
    $f$,
    fn, tab::text, seq, lowest, registration, rowid, format('%I.%I', nsp, 'a' || registration), ids);
  EXECUTE format('ALTER FUNCTION %s () OWNER TO %I', fn, owner);
  EXECUTE format('ALTER TABLE %s ALTER COLUMN %I SET DEFAULT %s ()', tab, rowid, fn);
END
$$;

GRANT EXECUTE ON FUNCTION vk_give_rowid_default(integer) TO PUBLIC;
