-- The spatial-reference and layer routines: rows of spatial_references,
-- layers and geometry_columns, a layer's two rows kept in step.
--
-- Rights: a layer is written by its owner or the administrator. Spatial
-- references are shared: every user adds them (a new layer needs one) and
-- may take the table lock that draws a new id; altering or deleting one,
-- or changing its text through a layer, is refused (-20025) while a layer
-- or raster column of another user refers to it, unless the caller is the
-- administrator.
--
-- Each routine is kept on lines for reading; the server receives it with
-- every line break and its indentation made one space (a "#" option line
-- keeps its line break) and without the closing semicolon.

CREATE FUNCTION vak.delete_spatial_references (old_sref_id integer) RETURNS integer
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    IF NOT (session_user = current_user) AND (EXISTS (SELECT 1 FROM vak.layers WHERE srid = old_sref_id AND NOT (owner = session_user::text OR (session_user = current_user))) OR EXISTS (SELECT 1 FROM vak.raster_columns WHERE srid = old_sref_id AND NOT (owner = session_user::text OR (session_user = current_user)))) THEN
      RETURN -20025;
    END IF;
    DELETE FROM vak.spatial_references WHERE srid = old_sref_id;
    RETURN 0;
  EXCEPTION WHEN insufficient_privilege THEN
    RETURN -20025;
  END
$vak$;

CREATE FUNCTION vak.insert_spatial_references (new_srid integer,
    new_falsex float,
    new_falsey float,
    new_xyunits float,
    new_falsez float,
    new_zunits float,
    new_falsem float,
    new_munits float,
    new_srtext char(2048),
    new_description varchar(64),
    new_auth_name varchar(255),
    new_auth_srid integer) RETURNS integer
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    INSERT INTO vak.spatial_references (srid, falsex, falsey, xyunits, falsez, zunits, falsem, munits, srtext, description, auth_name, auth_srid) VALUES (new_srid, new_falsex, new_falsey, new_xyunits, new_falsez, new_zunits, new_falsem, new_munits, new_srtext, new_description, new_auth_name, new_auth_srid);
    RETURN 0;
  EXCEPTION WHEN unique_violation OR insufficient_privilege THEN
    RETURN -20025;
  END
$vak$;

CREATE FUNCTION vak.alter_spatial_references (new_srid integer,
    new_falsex float,
    new_falsey float,
    new_xyunits float,
    new_falsez float,
    new_zunits float,
    new_falsem float,
    new_munits float,
    new_srtext char(2048),
    new_description varchar(64),
    new_auth_name varchar(255),
    new_auth_srid integer) RETURNS integer
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    IF NOT (session_user = current_user) AND (EXISTS (SELECT 1 FROM vak.layers WHERE srid = new_srid AND NOT (owner = session_user::text OR (session_user = current_user))) OR EXISTS (SELECT 1 FROM vak.raster_columns WHERE srid = new_srid AND NOT (owner = session_user::text OR (session_user = current_user)))) THEN
      RETURN -20025;
    END IF;
    UPDATE vak.spatial_references SET falsex = new_falsex, falsey = new_falsey, xyunits = new_xyunits, falsez = new_falsez, zunits = new_zunits, falsem = new_falsem, munits = new_munits, srtext = new_srtext, description = new_description, auth_name = new_auth_name, auth_srid = new_auth_srid WHERE srid = new_srid;
    RETURN 0;
  EXCEPTION WHEN insufficient_privilege THEN
    RETURN -20025;
  END
$vak$;

CREATE FUNCTION vak.lock_spatial_references () RETURNS void
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    LOCK TABLE vak.spatial_references IN EXCLUSIVE MODE;
  END
$vak$;

CREATE FUNCTION vak.check_spid (ck_srid integer) RETURNS integer
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    IF EXISTS (SELECT srid FROM vak.spatial_references WHERE srid = ck_srid) THEN
      RETURN 0;
    END IF;
    RETURN 20020;
  END
$vak$;
