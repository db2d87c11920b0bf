-- The routines made per multiversion registration, for the registration
-- numbered @N@ (the code puts the id in): the state getters, the setter of
-- the connection's lineage values for the table and its two lineage-name
-- getters. The administrator runs them directly; any other owner through
-- vak.registration_state_routines, which holds the same texts.
--
-- Each routine is kept on lines for reading; the server receives it with
-- every line break and its indentation made one space (a "#" option line
-- keeps its line break) and without the closing semicolon.

CREATE OR REPLACE FUNCTION vak.VAK_stateid_get@N@ () RETURNS integer
  LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    RETURN vakext.vak_session_get_int('VAK_global_stateid_@N@', -1);
  END
$vak$;

CREATE OR REPLACE FUNCTION vak.VAK_lineageid_get@N@ () RETURNS integer
  LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    RETURN vakext.vak_session_get_int('VAK_global_lineageid_@N@', -1);
  END
$vak$;

CREATE OR REPLACE FUNCTION vak.VAK_diffid_get@N@ () RETURNS integer
  LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    RETURN vakext.vak_session_get_int('VAK_global_diffid_@N@', -1);
  END
$vak$;

CREATE OR REPLACE FUNCTION vak.VAK_logid_get@N@ () RETURNS integer
  LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    RETURN vakext.vak_session_get_int('VAK_global_logid_@N@', -1);
  END
$vak$;

CREATE FUNCTION vak.VAK_lineageid_set@N@ (vak_state_id integer,
    vak_lineage_id integer,
    vak_diff_id integer,
    vak_start_id integer,
    vak_logid integer,
    vak_lineagename integer,
    vak_global_lineagename integer,
    vak_diff_lineagename integer) RETURNS void
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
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
  END
$vak$;

CREATE FUNCTION vak.VAK_lineagename_get@N@ () RETURNS integer STABLE
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    RETURN vakext.vak_session_get_int('VAK_global_lineagename_@N@', -1);
  END
$vak$;

CREATE FUNCTION vak.VAK_diff_lineagename_get@N@ () RETURNS integer STABLE
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    RETURN vakext.vak_session_get_int('VAK_diff_lineagename_@N@', -1);
  END
$vak$;
