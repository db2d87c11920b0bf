-- The registry routines: rows of table_registry and mvtables_modified.
-- A registration is written by its owner or the administrator; another
-- user gets -20025 and nothing changes. A new registration whose id or
-- name another row holds fails with the unique violation (23505) naming
-- the constraint (registry_pk, registry_uk2), never as a missing right.
--
-- Each routine is kept on lines for reading; the server receives it with
-- every line break and its indentation made one space (a "#" option line
-- keeps its line break) and without the closing semicolon.

CREATE FUNCTION vak.delete_registration (old_reg_id integer) RETURNS integer
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    IF EXISTS (SELECT 1 FROM vak.table_registry WHERE registration_id = old_reg_id AND NOT (owner = session_user::text OR (session_user = current_user))) THEN
      RETURN -20025;
    END IF;
    DELETE FROM vak.table_registry WHERE registration_id = old_reg_id;
    RETURN 0;
  EXCEPTION WHEN insufficient_privilege THEN
    RETURN -20025;
  END
$vak$;

CREATE FUNCTION vak.insert_registration (registration_idVAR integer,
    database_nameVAR VARCHAR(32),
    table_nameVAR VARCHAR(128),
    ownerVAR VARCHAR(32),
    rowid_columnVAR VARCHAR(32),
    descriptionVAR VARCHAR(65),
    object_flagsVAR INTEGER,
    registration_dateVAR INTEGER,
    config_keywordVAR VARCHAR(32),
    minimum_idVAR INTEGER,
    imv_view_nameVAR VARCHAR(32)) RETURNS integer
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    IF NOT (ownerVAR = session_user::text OR (session_user = current_user)) THEN
      RETURN -20025;
    END IF;
    INSERT INTO vak.table_registry (registration_id, database_name, table_name, owner, rowid_column, description, object_flags, registration_date, config_keyword, minimum_id, imv_view_name) VALUES (registration_idVAR, database_nameVAR, table_nameVAR, ownerVAR, rowid_columnVAR, descriptionVAR, object_flagsVAR, registration_dateVAR, config_keywordVAR, minimum_idVAR, imv_view_nameVAR);
    RETURN 0;
  EXCEPTION WHEN insufficient_privilege THEN
    RETURN -20025;
  END
$vak$;

CREATE FUNCTION vak.update_registration (registration_idVAR integer,
    rowid_columnVAR VARCHAR(32),
    descriptionVAR VARCHAR(64),
    object_flagsVAR INTEGER,
    config_keywordVAR VARCHAR(32),
    minimum_idVAR INTEGER,
    imv_view_nameVAR VARCHAR(32)) RETURNS integer
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    IF EXISTS (SELECT 1 FROM vak.table_registry WHERE registration_id = registration_idVAR AND NOT (owner = session_user::text OR (session_user = current_user))) THEN
      RETURN -20025;
    END IF;
    UPDATE vak.table_registry SET rowid_column = rowid_columnVAR, description = descriptionVAR, object_flags = object_flagsVAR, config_keyword = config_keywordVAR, minimum_id = minimum_idVAR, imv_view_name = imv_view_nameVAR WHERE registration_id = registration_idVAR;
    RETURN 0;
  EXCEPTION WHEN insufficient_privilege THEN
    RETURN -20025;
  END
$vak$;

CREATE FUNCTION vak.change_registration_table_name (new_table_name VARCHAR(128),
    wanted_reg_id integer) RETURNS integer
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    IF EXISTS (SELECT 1 FROM vak.table_registry WHERE registration_id = wanted_reg_id AND NOT (owner = session_user::text OR (session_user = current_user))) THEN
      RETURN -20025;
    END IF;
    UPDATE vak.table_registry SET table_name = new_table_name WHERE registration_id = wanted_reg_id;
    RETURN 0;
  EXCEPTION WHEN insufficient_privilege THEN
    RETURN -20025;
  END
$vak$;

CREATE FUNCTION vak.clear_registration_modified (reg_id integer) RETURNS integer
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    IF EXISTS (SELECT 1 FROM vak.table_registry WHERE registration_id = reg_id AND NOT (owner = session_user::text OR (session_user = current_user))) THEN
      RETURN -20025;
    END IF;
    DELETE FROM vak.mvtables_modified WHERE registration_id = reg_id;
    RETURN 0;
  EXCEPTION WHEN insufficient_privilege THEN
    RETURN -20025;
  END
$vak$;

CREATE FUNCTION vak.registration_state_routines (reg_id integer, make_them integer) RETURNS integer
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  DECLARE
    n text := reg_id::text;
  BEGIN
    IF reg_id IS NULL OR reg_id < 1 THEN
      RETURN -20066;
    END IF;
    IF NOT (session_user = current_user) THEN
      IF EXISTS (SELECT 1 FROM vak.table_registry r WHERE r.registration_id = reg_id) THEN
        IF NOT EXISTS (SELECT 1 FROM vak.table_registry r WHERE r.registration_id = reg_id AND r.owner = session_user::text) THEN
          RETURN -20025;
        END IF;
      ELSIF NOT EXISTS (SELECT 1 FROM pg_class c WHERE c.relname = 'a' || n AND c.relkind = 'r' AND pg_get_userbyid(c.relowner) = session_user) THEN
        RETURN -20025;
      END IF;
    END IF;
    IF EXISTS (SELECT 1 FROM pg_proc p WHERE p.pronamespace = 'vak'::regnamespace AND p.proname = replace(lower('VAK_stateid_get@N@'), '@n@', n)) THEN
      EXECUTE replace('DROP FUNCTION vak.VAK_stateid_get@N@', '@N@', n);
    END IF;
    IF EXISTS (SELECT 1 FROM pg_proc p WHERE p.pronamespace = 'vak'::regnamespace AND p.proname = replace(lower('VAK_lineageid_get@N@'), '@n@', n)) THEN
      EXECUTE replace('DROP FUNCTION vak.VAK_lineageid_get@N@', '@N@', n);
    END IF;
    IF EXISTS (SELECT 1 FROM pg_proc p WHERE p.pronamespace = 'vak'::regnamespace AND p.proname = replace(lower('VAK_diffid_get@N@'), '@n@', n)) THEN
      EXECUTE replace('DROP FUNCTION vak.VAK_diffid_get@N@', '@N@', n);
    END IF;
    IF EXISTS (SELECT 1 FROM pg_proc p WHERE p.pronamespace = 'vak'::regnamespace AND p.proname = replace(lower('VAK_logid_get@N@'), '@n@', n)) THEN
      EXECUTE replace('DROP FUNCTION vak.VAK_logid_get@N@', '@N@', n);
    END IF;
    IF EXISTS (SELECT 1 FROM pg_proc p WHERE p.pronamespace = 'vak'::regnamespace AND p.proname = replace(lower('VAK_lineageid_set@N@'), '@n@', n)) THEN
      EXECUTE replace('DROP FUNCTION vak.VAK_lineageid_set@N@', '@N@', n);
    END IF;
    IF EXISTS (SELECT 1 FROM pg_proc p WHERE p.pronamespace = 'vak'::regnamespace AND p.proname = replace(lower('VAK_lineagename_get@N@'), '@n@', n)) THEN
      EXECUTE replace('DROP FUNCTION vak.VAK_lineagename_get@N@', '@N@', n);
    END IF;
    IF EXISTS (SELECT 1 FROM pg_proc p WHERE p.pronamespace = 'vak'::regnamespace AND p.proname = replace(lower('VAK_diff_lineagename_get@N@'), '@n@', n)) THEN
      EXECUTE replace('DROP FUNCTION vak.VAK_diff_lineagename_get@N@', '@N@', n);
    END IF;
    IF make_them = 0 THEN
      RETURN 0;
    END IF;
    EXECUTE replace($vakq$CREATE OR REPLACE FUNCTION vak.VAK_stateid_get@N@ () RETURNS integer LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = vak, pg_temp AS $vakr$ BEGIN
    RETURN vakext.vak_session_get_int('VAK_global_stateid_@N@', -1);
  END $vakr$$vakq$, '@N@', n);
  EXECUTE replace('GRANT EXECUTE ON FUNCTION vak.VAK_stateid_get@N@ TO PUBLIC', '@N@', n);
  EXECUTE replace($vakq$CREATE OR REPLACE FUNCTION vak.VAK_lineageid_get@N@ () RETURNS integer LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = vak, pg_temp AS $vakr$ BEGIN
  RETURN vakext.vak_session_get_int('VAK_global_lineageid_@N@', -1);
  END $vakr$$vakq$, '@N@', n);
  EXECUTE replace('GRANT EXECUTE ON FUNCTION vak.VAK_lineageid_get@N@ TO PUBLIC', '@N@', n);
  EXECUTE replace($vakq$CREATE OR REPLACE FUNCTION vak.VAK_diffid_get@N@ () RETURNS integer LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = vak, pg_temp AS $vakr$ BEGIN
  RETURN vakext.vak_session_get_int('VAK_global_diffid_@N@', -1);
  END $vakr$$vakq$, '@N@', n);
  EXECUTE replace('GRANT EXECUTE ON FUNCTION vak.VAK_diffid_get@N@ TO PUBLIC', '@N@', n);
  EXECUTE replace($vakq$CREATE OR REPLACE FUNCTION vak.VAK_logid_get@N@ () RETURNS integer LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = vak, pg_temp AS $vakr$ BEGIN
  RETURN vakext.vak_session_get_int('VAK_global_logid_@N@', -1);
  END $vakr$$vakq$, '@N@', n);
  EXECUTE replace('GRANT EXECUTE ON FUNCTION vak.VAK_logid_get@N@ TO PUBLIC', '@N@', n);
  EXECUTE replace($vakq$CREATE FUNCTION vak.VAK_lineageid_set@N@ (vak_state_id integer, vak_lineage_id integer, vak_diff_id integer, vak_start_id integer, vak_logid integer, vak_lineagename integer, vak_global_lineagename integer, vak_diff_lineagename integer) RETURNS void LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vakr$ BEGIN
  IF vak_state_id IS NOT NULL THEN
    PERFORM vakext.vak_session_set_int('VAK_global_stateid_@N@', vak_state_id);
  END IF;
  IF vak_state_id IS NOT NULL THEN
    PERFORM vakext.vak_session_set_int('VAK_global_endid', vak_state_id);
  END IF;
  IF vak_lineage_id IS NOT NULL THEN
    PERFORM vakext.vak_session_set_int('VAK_global_lineageid_@N@', vak_lineage_id);
  END IF;
  IF vak_start_id IS NOT NULL THEN
    PERFORM vakext.vak_session_set_int('VAK_global_startid', vak_start_id);
  END IF;
  IF vak_diff_id IS NOT NULL THEN
    PERFORM vakext.vak_session_set_int('VAK_global_diffid_@N@', vak_diff_id);
  END IF;
  IF vak_logid IS NOT NULL THEN
    PERFORM vakext.vak_session_set_int('VAK_global_logid_@N@', vak_logid);
  END IF;
  IF vak_lineagename IS NOT NULL THEN
    PERFORM vakext.vak_session_set_int('VAK_global_lineagename_@N@', vak_lineagename);
  END IF;
  IF vak_global_lineagename IS NOT NULL THEN
    PERFORM vakext.vak_session_set_int('VAK_global_lineage_name', vak_global_lineagename);
  END IF;
  IF vak_diff_lineagename IS NOT NULL THEN
    PERFORM vakext.vak_session_set_int('VAK_diff_lineagename_@N@', vak_diff_lineagename);
  END IF;
  END $vakr$$vakq$, '@N@', n);
  EXECUTE replace('GRANT EXECUTE ON FUNCTION vak.VAK_lineageid_set@N@ TO PUBLIC', '@N@', n);
  EXECUTE replace($vakq$CREATE FUNCTION vak.VAK_lineagename_get@N@ () RETURNS integer STABLE LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vakr$ BEGIN
  RETURN vakext.vak_session_get_int('VAK_global_lineagename_@N@', -1);
  END $vakr$$vakq$, '@N@', n);
  EXECUTE replace('GRANT EXECUTE ON FUNCTION vak.VAK_lineagename_get@N@ TO PUBLIC', '@N@', n);
  EXECUTE replace($vakq$CREATE FUNCTION vak.VAK_diff_lineagename_get@N@ () RETURNS integer STABLE LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vakr$ BEGIN
  RETURN vakext.vak_session_get_int('VAK_diff_lineagename_@N@', -1);
  END $vakr$$vakq$, '@N@', n);
  EXECUTE replace('GRANT EXECUTE ON FUNCTION vak.VAK_diff_lineagename_get@N@ TO PUBLIC', '@N@', n);
  RETURN 0;
  END
$vak$;
