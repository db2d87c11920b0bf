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

CREATE FUNCTION vak.insert_metadata (record_idVal INTEGER,
    object_nameVal VARCHAR(32),
    object_databaseVal VARCHAR(32),
    object_ownerVal VARCHAR(32),
    object_typeVal INTEGER,
    class_nameVal VARCHAR(32),
    propertyVal VARCHAR(32),
    prop_valueVal VARCHAR(255),
    descriptionVal VARCHAR(64)) RETURNS integer
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    IF NOT (object_ownerVal = session_user::text OR (session_user = current_user)) THEN
      RETURN -20025;
    END IF;
    INSERT INTO vak.metadata (record_id, object_name, object_database, object_owner, object_type, class_name, property, prop_value, description, creation_date) VALUES (record_idVal, object_nameVal, object_databaseVal, object_ownerVal, object_typeVal, class_nameVal, propertyVal, prop_valueVal, descriptionVal, LOCALTIMESTAMP(0));
    RETURN 0;
  EXCEPTION WHEN insufficient_privilege THEN
    RETURN -20025;
  END
$vak$;

CREATE FUNCTION vak.update_metadata (record_idVal INTEGER,
    class_nameVal VARCHAR(32),
    propertyVal VARCHAR(32),
    prop_valueVal VARCHAR(255),
    descriptionVal VARCHAR(64),
    creation_dateVAR timestamp(0)) RETURNS integer
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    IF EXISTS (SELECT 1 FROM vak.metadata WHERE record_id = record_idVal AND NOT (object_owner = session_user::text OR (session_user = current_user))) THEN
      RETURN -20025;
    END IF;
    UPDATE vak.metadata SET class_name = class_nameVal, property = propertyVal, prop_value = prop_valueVal, description = descriptionVal, creation_date = creation_dateVAR WHERE record_id = record_idVal;
    RETURN 0;
  EXCEPTION WHEN insufficient_privilege THEN
    RETURN -20025;
  END
$vak$;

CREATE FUNCTION vak.delete_metadata (id1 INTEGER,
    id2 INTEGER,
    id3 INTEGER,
    id4 INTEGER,
    id5 INTEGER,
    id6 INTEGER,
    id7 INTEGER,
    id8 INTEGER,
    id9 INTEGER,
    id10 INTEGER) RETURNS integer
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    IF EXISTS (SELECT 1 FROM vak.metadata WHERE record_id IN (id1, id2, id3, id4, id5, id6, id7, id8, id9, id10) AND NOT (object_owner = session_user::text OR (session_user = current_user))) THEN
      RETURN -20025;
    END IF;
    DELETE FROM vak.metadata WHERE record_id IN (id1, id2, id3, id4, id5, id6, id7, id8, id9, id10);
    RETURN 0;
  EXCEPTION WHEN insufficient_privilege THEN
    RETURN -20025;
  END
$vak$;
