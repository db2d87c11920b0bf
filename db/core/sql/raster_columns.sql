-- The raster-column, metadata, locator and VOREDE routines.
--
-- Rights: raster columns, metadata and locators are written by their owner
-- or the administrator (a raster column routine, which has no status,
-- refuses with a failed statement, SQLSTATE 42501); the VOREDE table is
-- written by the administrator only. Inserts name their columns, so that a
-- table repaired with an added column still gets each value in its place.
--
-- Each routine is kept on lines for reading; the server receives it with
-- every line break and its indentation made one space (a "#" option line
-- keeps its line break) and without the closing semicolon.

CREATE FUNCTION vak.insert_rastercolumn (rastercolumn_id_v INTEGER,
    description_v VARCHAR(65),
    database_name_v VARCHAR(32),
    owner_v VARCHAR(32),
    table_name_v VARCHAR(128),
    raster_column_v VARCHAR(128),
    cdate_v INTEGER,
    config_keyword_v VARCHAR(32),
    minimum_id_v INTEGER,
    base_rastercolumn_id_v INTEGER,
    rastercolumn_mask_v INTEGER,
    srid_v INTEGER) RETURNS void
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    IF NOT (owner_v = session_user::text OR (session_user = current_user)) THEN
      RAISE EXCEPTION 'permission denied for raster column' USING ERRCODE = 'insufficient_privilege';
    END IF;
    INSERT INTO vak.raster_columns (rastercolumn_id, description, database_name, owner, table_name, raster_column, cdate, config_keyword, minimum_id, base_rastercolumn_id, rastercolumn_mask, srid) VALUES (rastercolumn_id_v, description_v, database_name_v, owner_v, table_name_v, raster_column_v, cdate_v, config_keyword_v, minimum_id_v, base_rastercolumn_id_v, rastercolumn_mask_v, srid_v);
  END
$vak$;

CREATE FUNCTION vak.delete_rastercolumn (rastercolumn_id_v INTEGER) RETURNS void
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    IF EXISTS (SELECT 1 FROM vak.raster_columns WHERE rastercolumn_id = rastercolumn_id_v AND NOT (owner = session_user::text OR (session_user = current_user))) THEN
      RAISE EXCEPTION 'permission denied for raster column' USING ERRCODE = 'insufficient_privilege';
    END IF;
    DELETE FROM vak.raster_columns WHERE rastercolumn_id = rastercolumn_id_v;
  END
$vak$;

CREATE FUNCTION vak.update_rastercolumn (rastercolumn_id_v INTEGER,
    description_v VARCHAR(65),
    config_keyword_v VARCHAR(32),
    minimum_id_v INTEGER,
    rastercolumn_mask_v INTEGER) RETURNS void
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    IF EXISTS (SELECT 1 FROM vak.raster_columns WHERE rastercolumn_id = rastercolumn_id_v AND NOT (owner = session_user::text OR (session_user = current_user))) THEN
      RAISE EXCEPTION 'permission denied for raster column' USING ERRCODE = 'insufficient_privilege';
    END IF;
    UPDATE vak.raster_columns SET description = description_v, config_keyword = config_keyword_v, minimum_id = minimum_id_v, rastercolumn_mask = rastercolumn_mask_v WHERE rastercolumn_id = rastercolumn_id_v;
  END
$vak$;

CREATE FUNCTION vak.rename_rastercolumn (rastercolumn_id_v INTEGER,
    table_name_v VARCHAR(160)) RETURNS void
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    IF EXISTS (SELECT 1 FROM vak.raster_columns WHERE rastercolumn_id = rastercolumn_id_v AND NOT (owner = session_user::text OR (session_user = current_user))) THEN
      RAISE EXCEPTION 'permission denied for raster column' USING ERRCODE = 'insufficient_privilege';
    END IF;
    UPDATE vak.raster_columns SET table_name = table_name_v WHERE rastercolumn_id = rastercolumn_id_v;
  END
$vak$;
