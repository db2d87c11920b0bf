-- The state routines: creating, deleting, opening, closing and trimming
-- states, and the connection's globals (current state, its lineage set,
-- the state-range values of versioned reads).
--
-- Connection globals live in the extension's session variables: they keep
-- their values across ROLLBACK and failed statements, as long as the
-- connection lives. A connection can set them directly, so no right is
-- derived from them: who the user is and whether it is the administrator
-- (the routines' owner) is read from the session each time. The lineage
-- set is an integer[] kept as its text.
--
-- Each routine is kept on lines for reading; the server receives it with
-- every line break and its indentation made one space (a "#" option line
-- keeps its line break) and without the closing semicolon.

CREATE FUNCTION vak.create_global_and_types () RETURNS void
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    IF to_regtype('vak.state_info') IS NULL THEN
      CREATE TYPE vak.state_info AS (state_id integer, owner varchar(128), creation_time timestamp(0), closing_time timestamp(0), parent_state_id integer, lineage_length integer);
    END IF;
    IF to_regtype('vak.state_lineage_info') IS NULL THEN
      CREATE TYPE vak.state_lineage_info AS (lineage integer[]);
    END IF;
    PERFORM vakext.vak_session_set_int('G_current_state_id', 0);
  END
$vak$;

CREATE FUNCTION vak.L_state_user_can_modify (state_wanted_id integer,
    OUT o_status integer,
    OUT o_message varchar(255)) RETURNS record
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  #variable_conflict use_variable
  DECLARE
    o varchar(32);
  BEGIN
    o_status := 0;
    o_message := NULL;
    SELECT s.owner INTO o FROM vak.states s WHERE s.state_id = state_wanted_id;
    IF o IS NULL THEN
      o_status := -20172;
      o_message := 'State not Found';
      RETURN;
    END IF;
    IF o <> session_user::text AND NOT (session_user = current_user) THEN
      o_status := -20025;
      o_message := 'No permission on State';
    END IF;
  END
$vak$;

-- Every listed state is checked before any is deleted.
CREATE FUNCTION vak.delete_state (state_list integer[],
    OUT o_status integer,
    OUT o_message varchar(255)) RETURNS record
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  #variable_conflict use_variable
  DECLARE
    id integer;
    lname integer;
    names integer[] := '{}';
  BEGIN
    o_status := 0;
    o_message := NULL;
    FOREACH id IN ARRAY state_list LOOP
      SELECT c.o_status, c.o_message INTO o_status, o_message FROM vak.L_state_user_can_modify(id) c;
      IF o_status <> 0 AND o_status <> -27005 THEN
        RETURN;
      END IF;
    END LOOP;
    o_status := 0;
    o_message := NULL;
    FOREACH id IN ARRAY state_list LOOP
      lname := NULL;
      IF id <> 0 THEN
        SELECT s.lineage_name INTO lname FROM vak.states s WHERE s.state_id = id AND NOT EXISTS (SELECT 1 FROM vak.states o WHERE o.lineage_name = s.lineage_name AND o.state_id <> s.state_id);
      END IF;
      DELETE FROM vak.states s WHERE s.state_id = id AND s.state_id <> 0;
      DELETE FROM vak.state_lineages l WHERE l.lineage_id = id AND l.lineage_id <> 0;
      DELETE FROM vak.mvtables_modified m WHERE m.state_id = id;
      IF lname IS NOT NULL THEN
        names := names || lname;
      END IF;
    END LOOP;
    IF cardinality(names) > 0 THEN
      DELETE FROM vak.state_lineages l WHERE l.lineage_name = ANY (names);
    END IF;
  END
$vak$;

-- A parent whose lineage already has a child gets the new state in a
-- new lineage, named by the state's id, that starts as a copy of the
-- parent's lineage up to the parent.
CREATE FUNCTION vak.insert_state (parent_state_id integer,
    parent_lineage_name integer,
    open_or_closed integer,
    OUT o_status integer,
    OUT o_message varchar(255),
    OUT o_state_id integer,
    OUT o_lineage_name integer) RETURNS record
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  #variable_conflict use_variable
  DECLARE
    ct timestamp(0) := LOCALTIMESTAMP(0);
    cl timestamp(0);
    new_id integer;
    lname integer;
  BEGIN
    o_status := 0;
    o_message := NULL;
    IF open_or_closed = 2 THEN
      cl := ct;
    END IF;
    new_id := vak.state_id_generator();
    lname := parent_lineage_name;
    BEGIN
      INSERT INTO vak.states (state_id, owner, creation_time, closing_time, parent_state_id, lineage_name) VALUES (new_id, session_user, ct, cl, parent_state_id, lname);
    EXCEPTION WHEN not_null_violation THEN
      o_status := -391;
      o_message := 'Cannot insert a null into column';
      o_state_id := new_id;
      o_lineage_name := lname;
      RETURN;
      WHEN insufficient_privilege THEN
        o_status := -20025;
        o_message := 'No INSERT permission';
        o_state_id := new_id;
        o_lineage_name := lname;
        RETURN;
        WHEN unique_violation THEN
          new_id := vak.state_id_generator();
          lname := new_id;
          INSERT INTO vak.states (state_id, owner, creation_time, closing_time, parent_state_id, lineage_name) VALUES (new_id, session_user, ct, cl, parent_state_id, lname);
        END;
        IF lname IS DISTINCT FROM parent_lineage_name THEN
          INSERT INTO vak.state_lineages (lineage_name, lineage_id) SELECT lname, l.lineage_id FROM vak.state_lineages l WHERE l.lineage_name = parent_lineage_name AND l.lineage_id <= parent_state_id;
        END IF;
        BEGIN
          INSERT INTO vak.state_lineages (lineage_name, lineage_id) VALUES (lname, new_id);
        EXCEPTION WHEN unique_violation THEN
          NULL;
        END;
        o_state_id := new_id;
        o_lineage_name := lname;
      END
$vak$;

CREATE FUNCTION vak.trim_state_lineage (high_state_id integer,
    low_state_id integer,
    OUT o_status integer,
    OUT o_message varchar(255)) RETURNS record
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  #variable_conflict use_variable
  BEGIN
    SELECT c.o_status, c.o_message INTO o_status, o_message FROM vak.L_state_user_can_modify(high_state_id) c;
    IF o_status <> 0 THEN
      RETURN;
    END IF;
    o_message := NULL;
    IF low_state_id = 0 THEN
      DELETE FROM vak.mvtables_modified m WHERE m.state_id = high_state_id;
      DELETE FROM vak.state_lineages l WHERE l.lineage_id = high_state_id;
      BEGIN
        INSERT INTO vak.state_lineages (lineage_name, lineage_id) VALUES (0, 0);
      EXCEPTION WHEN unique_violation THEN
        NULL;
      END;
      DELETE FROM vak.states s WHERE s.state_id = 0;
      UPDATE vak.states s SET state_id = 0, parent_state_id = 0, owner = current_user, closing_time = LOCALTIMESTAMP(0), lineage_name = 0 WHERE s.state_id = high_state_id;
      UPDATE vak.states s SET parent_state_id = 0 WHERE s.parent_state_id = high_state_id;
      UPDATE vak.versions v SET state_id = 0 WHERE v.state_id = high_state_id;
    ELSE
      UPDATE vak.states s SET parent_state_id = (SELECT max(l.lineage_id) FROM vak.state_lineages l WHERE l.lineage_name = s.lineage_name AND l.lineage_id < high_state_id) WHERE s.state_id = high_state_id AND EXISTS (SELECT 1 FROM vak.state_lineages l WHERE l.lineage_name = s.lineage_name AND l.lineage_id < high_state_id);
    END IF;
  END
$vak$;

CREATE FUNCTION vak.open_state (open_state_id integer,
    OUT o_status integer,
    OUT o_message varchar(255)) RETURNS record
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  #variable_conflict use_variable
  BEGIN
    SELECT c.o_status, c.o_message INTO o_status, o_message FROM vak.L_state_user_can_modify(open_state_id) c;
    IF o_status <> 0 THEN
      RETURN;
    END IF;
    UPDATE vak.states s SET closing_time = NULL WHERE s.state_id = open_state_id;
  END
$vak$;

CREATE FUNCTION vak.close_state (close_state_id integer,
    OUT o_status integer,
    OUT o_message varchar(255),
    OUT o_time timestamp(0)) RETURNS record
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    o_time := LOCALTIMESTAMP(0);
    SELECT c.o_status, c.o_message INTO o_status, o_message FROM vak.L_state_user_can_modify(close_state_id) c;
    IF o_status <> 0 THEN
      RETURN;
    END IF;
    UPDATE vak.states s SET closing_time = o_time WHERE s.state_id = close_state_id;
  END
$vak$;

CREATE FUNCTION vak.current_state () RETURNS integer STABLE
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    RETURN vakext.vak_session_get_int('G_current_state_id', 0);
  END
$vak$;

CREATE FUNCTION vak.L_set_base_state () RETURNS void
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    PERFORM vakext.vak_session_set_text('G_lineage_table', '{0}');
    PERFORM vakext.vak_session_set_int('G_current_state_id', 0);
  END
$vak$;

-- Writable (1) for the state's owner and on states of the
-- administrator; -20025 for another user's state; -20172 when missing.
CREATE FUNCTION vak.G_state_owner_cursor (state_wanted_id integer,
    OUT o_state vak.state_info,
    OUT o_writable integer) RETURNS record
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  DECLARE
    o varchar(32);
    c timestamp(0);
  BEGIN
    SELECT s.owner, s.closing_time INTO o, c FROM vak.states s WHERE s.state_id = state_wanted_id;
    IF NOT FOUND THEN
      o_writable := -20172;
      RETURN;
    END IF;
    o_state := ROW(NULL, o, NULL, c, NULL, NULL)::vak.state_info;
    IF o = current_user::text OR o = session_user::text THEN
      o_writable := 1;
    ELSE
      o_writable := -20025;
    END IF;
  END
$vak$;

CREATE FUNCTION vak.VAK_global_lineagename_set (vak_global_lineagename integer,
    vak_startid integer,
    vak_endid integer) RETURNS void
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    IF vak_global_lineagename IS NOT NULL THEN
      PERFORM vakext.vak_session_set_int('VAK_global_lineage_name', vak_global_lineagename);
    END IF;
    IF vak_startid IS NOT NULL THEN
      PERFORM vakext.vak_session_set_int('VAK_global_startid', vak_startid);
    END IF;
    IF vak_endid IS NOT NULL THEN
      PERFORM vakext.vak_session_set_int('VAK_global_endid', vak_endid);
    END IF;
  END
$vak$;

CREATE FUNCTION vak.VAK_startid_get () RETURNS integer STABLE
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    RETURN vakext.vak_session_get_int('VAK_global_startid', -1);
  END
$vak$;

CREATE FUNCTION vak.VAK_endid_get () RETURNS integer STABLE
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    RETURN vakext.vak_session_get_int('VAK_global_endid', -1);
  END
$vak$;

CREATE FUNCTION vak.VAK_global_lineagename_get () RETURNS integer STABLE
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    RETURN vakext.vak_session_get_int('VAK_global_lineage_name', -1);
  END
$vak$;
