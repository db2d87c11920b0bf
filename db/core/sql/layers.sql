-- The spatial-reference and layer routines: rows of spatial_references,
-- layers and geometry_columns, a layer's two rows kept in step.
--
-- Rights: a layer is written by its owner or the administrator; its extent
-- is grown also by a user who may insert into or update its table (each
-- writer's rows must lie inside it). Spatial
-- references are shared: every user adds them (a new layer needs one) and
-- may take the table lock that draws a new id; altering or deleting one,
-- or changing its text through a layer, is refused (-20025) while a layer
-- or raster column of another user refers to it, unless the caller is the
-- administrator.
--
-- Each routine is kept on lines for reading; the server receives it with
-- every line break and its indentation made one space (a "#" option line
-- keeps its line break) and without the closing semicolon.

-- The geometry_columns row may exist already (then it is kept, also
-- when the layers row cannot be made). A layers row whose key or id is
-- taken answers -20019 and takes back a geometry_columns row made here.
CREATE FUNCTION vak.insert_layer (layer_idVAR INTEGER,
    descriptionVAR VARCHAR(65),
    database_nameVAR VARCHAR(32),
    ownerVAR VARCHAR(32),
    table_nameVAR VARCHAR(128),
    spatial_columnVAR VARCHAR(128),
    eflagsVAR INTEGER,
    layer_maskVAR INTEGER,
    minxVAR FLOAT,
    minyVAR FLOAT,
    maxxVAR FLOAT,
    maxyVAR FLOAT,
    cdateVAR INTEGER,
    layer_configVAR VARCHAR(32),
    optimal_array_sizeVAR INTEGER,
    stats_dateVAR INTEGER,
    minimum_idVAR INTEGER,
    sridVAR INTEGER,
    base_layer_idVAR INTEGER,
    geo_typeVAR INTEGER) RETURNS integer
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  DECLARE
    made boolean := true;
    status integer := 0;
  BEGIN
    IF NOT (ownerVAR = session_user::text OR (session_user = current_user)) THEN
      RETURN -20025;
    END IF;
    BEGIN
      INSERT INTO vak.geometry_columns (f_table_catalog, f_table_schema, f_table_name, f_geometry_column, geometry_type, srid) VALUES (database_nameVAR, ownerVAR, table_nameVAR, spatial_columnVAR, geo_typeVAR, sridVAR);
    EXCEPTION WHEN unique_violation THEN
      made := false;
      WHEN insufficient_privilege THEN
        RETURN -20025;
      END;
      BEGIN
        INSERT INTO vak.layers (layer_id, description, database_name, owner, table_name, spatial_column, eflags, layer_mask, minx, miny, maxx, maxy, cdate, layer_config, optimal_array_size, stats_date, minimum_id, srid, base_layer_id) VALUES (layer_idVAR, descriptionVAR, database_nameVAR, ownerVAR, table_nameVAR, spatial_columnVAR, eflagsVAR, layer_maskVAR, minxVAR, minyVAR, maxxVAR, maxyVAR, cdateVAR, layer_configVAR, optimal_array_sizeVAR, stats_dateVAR, minimum_idVAR, sridVAR, base_layer_idVAR);
      EXCEPTION WHEN unique_violation THEN
        status := -20019;
        WHEN insufficient_privilege THEN
          status := -20025;
        END;
        IF status <> 0 AND made THEN
          DELETE FROM vak.geometry_columns WHERE f_table_catalog = database_nameVAR AND f_table_schema = ownerVAR AND f_table_name = table_nameVAR AND f_geometry_column = spatial_columnVAR;
        END IF;
        RETURN status;
      END
$vak$;

CREATE FUNCTION vak.delete_layer (old_layer_id integer) RETURNS integer
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  DECLARE
    o varchar(32);
    t varchar(128);
    c varchar(128);
  BEGIN
    SELECT owner, table_name, spatial_column INTO o, t, c FROM vak.layers WHERE layer_id = old_layer_id;
    IF FOUND AND NOT (o = session_user::text OR (session_user = current_user)) THEN
      RETURN -20025;
    END IF;
    DELETE FROM vak.layers WHERE layer_id = old_layer_id;
    DELETE FROM vak.geometry_columns WHERE f_table_schema = o AND f_table_name = t AND f_geometry_column = c;
    RETURN 0;
  EXCEPTION WHEN insufficient_privilege THEN
    RETURN -20025;
  END
$vak$;

CREATE FUNCTION vak.update_layer (layer_idVAR INTEGER,
    descriptionVAR VARCHAR(65),
    eflagsVAR INTEGER,
    layer_maskVAR INTEGER,
    minxVAR FLOAT,
    minyVAR FLOAT,
    maxxVAR FLOAT,
    maxyVAR FLOAT,
    layer_configVAR VARCHAR(32),
    optimal_array_sizeVAR INTEGER,
    stats_dateVAR INTEGER,
    minimum_idVAR INTEGER) RETURNS integer
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    IF EXISTS (SELECT 1 FROM vak.layers WHERE layer_id = layer_idVAR AND NOT (owner = session_user::text OR (session_user = current_user))) THEN
      RETURN -20025;
    END IF;
    UPDATE vak.layers SET description = descriptionVAR, eflags = eflagsVAR, layer_mask = layer_maskVAR, minx = minxVAR, miny = minyVAR, maxx = maxxVAR, maxy = maxyVAR, layer_config = layer_configVAR, optimal_array_size = optimal_array_sizeVAR, stats_date = stats_dateVAR, minimum_id = minimum_idVAR WHERE layer_id = layer_idVAR;
    RETURN 0;
  EXCEPTION WHEN insufficient_privilege THEN
    RETURN -20025;
  END
$vak$;

CREATE FUNCTION vak.update_layer_extent (wanted_layer_id integer,
    new_minx float,
    new_miny float,
    new_maxx float,
    new_maxy float) RETURNS integer
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    IF EXISTS (SELECT 1 FROM vak.layers l WHERE l.layer_id = wanted_layer_id AND NOT (l.owner = session_user::text OR (session_user = current_user) OR coalesce((SELECT has_table_privilege(session_user, c.oid, 'INSERT, UPDATE') FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = l.owner AND c.relname = l.table_name), false))) THEN
      RETURN -20025;
    END IF;
    UPDATE vak.layers SET minx = LEAST(minx, new_minx), miny = LEAST(miny, new_miny), maxx = GREATEST(maxx, new_maxx), maxy = GREATEST(maxy, new_maxy) WHERE layer_id = wanted_layer_id;
    RETURN 0;
  EXCEPTION WHEN insufficient_privilege THEN
    RETURN -20025;
  END
$vak$;

CREATE FUNCTION vak.change_layer_table_name (new_table_name VARCHAR(128),
    wanted_layer_id integer) RETURNS integer
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  DECLARE
    o varchar(32);
    t varchar(128);
    c varchar(128);
  BEGIN
    SELECT owner, table_name, spatial_column INTO o, t, c FROM vak.layers WHERE layer_id = wanted_layer_id;
    IF NOT FOUND THEN
      RETURN 0;
    END IF;
    IF NOT (o = session_user::text OR (session_user = current_user)) THEN
      RETURN -20025;
    END IF;
    INSERT INTO vak.geometry_columns (f_table_catalog, f_table_schema, f_table_name, f_geometry_column, storage_type, geometry_type, coord_dimension, srid) SELECT f_table_catalog, f_table_schema, new_table_name, f_geometry_column, storage_type, geometry_type, coord_dimension, srid FROM vak.geometry_columns WHERE f_table_schema = o AND f_table_name = t AND f_geometry_column = c;
    UPDATE vak.layers SET table_name = new_table_name WHERE layer_id = wanted_layer_id;
    DELETE FROM vak.geometry_columns WHERE f_table_schema = o AND f_table_name = t AND f_geometry_column = c;
    RETURN 0;
  EXCEPTION WHEN insufficient_privilege THEN
    RETURN -20025;
  END
$vak$;

CREATE FUNCTION vak.update_spatial_references (wanted_layer_id integer,
    new_srtext char(2048)) RETURNS integer
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  DECLARE
    s integer;
  BEGIN
    IF EXISTS (SELECT 1 FROM vak.layers WHERE layer_id = wanted_layer_id AND NOT (owner = session_user::text OR (session_user = current_user))) THEN
      RETURN -20025;
    END IF;
    SELECT srid INTO s FROM vak.layers WHERE layer_id = wanted_layer_id;
    IF NOT (session_user = current_user) AND (EXISTS (SELECT 1 FROM vak.layers WHERE srid = s AND NOT (owner = session_user::text OR (session_user = current_user))) OR EXISTS (SELECT 1 FROM vak.raster_columns WHERE srid = s AND NOT (owner = session_user::text OR (session_user = current_user)))) THEN
      RETURN -20025;
    END IF;
    UPDATE vak.spatial_references SET srtext = new_srtext WHERE srid IN (SELECT srid FROM vak.layers WHERE layer_id = wanted_layer_id);
    RETURN 0;
  EXCEPTION WHEN insufficient_privilege THEN
    RETURN -20025;
  END
$vak$;

CREATE FUNCTION vak.update_layer_srid (wanted_layer_id integer, new_srid integer) RETURNS integer
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    IF EXISTS (SELECT 1 FROM vak.layers WHERE layer_id = wanted_layer_id AND NOT (owner = session_user::text OR (session_user = current_user))) THEN
      RETURN -20025;
    END IF;
    UPDATE vak.layers SET srid = new_srid WHERE layer_id = wanted_layer_id;
    RETURN 0;
  EXCEPTION WHEN insufficient_privilege THEN
    RETURN -20025;
  END
$vak$;

CREATE FUNCTION vak.insert_spatial_ref (sridVAR integer,
    falsexVAR float,
    falseyVAR float,
    xyunitsVAR float,
    falsezVAR float,
    zunitsVAR float,
    falsemVAR float,
    munitsVAR float,
    srtextVAR char(2048)) RETURNS integer
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    INSERT INTO vak.spatial_references (srid, falsex, falsey, xyunits, falsez, zunits, falsem, munits, srtext) VALUES (sridVAR, falsexVAR, falseyVAR, xyunitsVAR, falsezVAR, zunitsVAR, falsemVAR, munitsVAR, srtextVAR);
    RETURN 0;
  EXCEPTION WHEN insufficient_privilege THEN
    RETURN -20025;
  END
$vak$;
