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

CREATE FUNCTION vak.insert_locator (locator_idVal INTEGER,
    nameVal VARCHAR(32),
    categoryVal VARCHAR(32),
    typeVal INTEGER,
    descriptionVal VARCHAR(64),
    ownerVal VARCHAR(32)) RETURNS integer
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    IF NOT (ownerVal = session_user::text OR (session_user = current_user)) THEN
      RETURN -20025;
    END IF;
    INSERT INTO vak.locators (locator_id, name, owner, category, type, description) VALUES (locator_idVal, nameVal, ownerVal, categoryVal, typeVal, descriptionVal);
    RETURN 0;
  EXCEPTION WHEN insufficient_privilege THEN
    RETURN -20025;
    WHEN unique_violation THEN
      RETURN -20276;
    END
$vak$;

CREATE FUNCTION vak.update_locator (locator_idVal INTEGER,
    nameVal VARCHAR(32),
    categoryVal VARCHAR(32),
    typeVal INTEGER,
    descriptionVal VARCHAR(32)) RETURNS integer
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    IF EXISTS (SELECT 1 FROM vak.locators WHERE locator_id = locator_idVal AND NOT (owner = session_user::text OR (session_user = current_user))) THEN
      RETURN -20025;
    END IF;
    UPDATE vak.locators SET name = nameVal, category = categoryVal, type = typeVal, description = descriptionVal WHERE locator_id = locator_idVal;
    RETURN 0;
  EXCEPTION WHEN insufficient_privilege THEN
    RETURN -20025;
    WHEN unique_violation THEN
      RETURN -20276;
    END
$vak$;

CREATE FUNCTION vak.delete_locator (id1 INTEGER) RETURNS integer
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    IF EXISTS (SELECT 1 FROM vak.locators WHERE locator_id = id1 AND NOT (owner = session_user::text OR (session_user = current_user))) THEN
      RETURN -20025;
    END IF;
    DELETE FROM vak.locators WHERE locator_id = id1;
    RETURN 0;
  EXCEPTION WHEN insufficient_privilege THEN
    RETURN -20025;
  END
$vak$;
