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

CREATE FUNCTION vak.truncate_vorede () RETURNS integer
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    IF NOT (session_user = current_user) THEN
      RETURN -20025;
    END IF;
    DELETE FROM vak.vorede;
    RETURN 0;
  EXCEPTION WHEN insufficient_privilege THEN
    RETURN -20025;
    WHEN undefined_table THEN
      RETURN -20037;
    END
$vak$;

-- A row whose keyword and parameter name exist already is kept as it is.
CREATE FUNCTION vak.insert_vorede (keywordVAR VARCHAR(32),
    parameter_nameVAR VARCHAR(32),
    config_stringVAR CHAR(2048)) RETURNS integer
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    IF NOT (session_user = current_user) THEN
      RETURN -20025;
    END IF;
    INSERT INTO vak.vorede (keyword, parameter_name, config_string) VALUES (keywordVAR, parameter_nameVAR, config_stringVAR);
    RETURN 0;
  EXCEPTION WHEN unique_violation THEN
    RETURN 0;
    WHEN insufficient_privilege THEN
      RETURN -20025;
    END
$vak$;
