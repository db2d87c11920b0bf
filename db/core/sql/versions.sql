-- The version routines: versions as named, owned pointers into the state
-- tree, the walk of the tree, and the connection's current version.
--
-- Rights: a version is changed by its owner or the administrator; a public
-- version's state may also be moved by any user (that is how edits reach
-- it). The administrator is the routines' owner (current_user inside
-- them); the connection's user is session_user.
--
-- Each routine is kept on lines for reading; the server receives it with
-- every line break and its indentation made one space (a "#" option line
-- keeps its line break) and without the closing semicolon.

-- Pre-order from the start state (one row of NULLs when it does not
-- exist), or the chain of its ancestors below the base state.
CREATE FUNCTION vak.state_tree_cursor (start_state integer,
    is_descendent boolean) RETURNS TABLE (o_state_id integer, o_parent_state_id integer, o_owner varchar(128))
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    IF is_descendent THEN
      RETURN QUERY WITH RECURSIVE t (sid, pid, own, path) AS (SELECT s.state_id, s.parent_state_id, s.owner::varchar(128), ARRAY[s.state_id] FROM vak.states s WHERE s.state_id = start_state UNION ALL SELECT c.state_id, c.parent_state_id, c.owner::varchar(128), t.path || c.state_id FROM vak.states c JOIN t ON c.parent_state_id = t.sid AND c.state_id <> c.parent_state_id) SELECT t.sid, t.pid, t.own FROM t ORDER BY t.path;
      IF NOT FOUND THEN
        o_state_id := NULL;
        o_parent_state_id := NULL;
        o_owner := NULL;
        RETURN NEXT;
      END IF;
    ELSE
      RETURN QUERY WITH RECURSIVE a (sid, pid, own, depth) AS (SELECT s.state_id, s.parent_state_id, s.owner::varchar(128), 0 FROM vak.states s WHERE s.state_id = start_state AND s.state_id <> s.parent_state_id UNION ALL SELECT p.state_id, p.parent_state_id, p.owner::varchar(128), a.depth + 1 FROM vak.states p JOIN a ON p.state_id = a.pid AND p.state_id <> p.parent_state_id) SELECT a.sid, a.pid, a.own FROM a ORDER BY a.depth;
    END IF;
  END
$vak$;

CREATE FUNCTION vak.init_version_info () RETURNS vak.version_info
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    RETURN ROW('DEFAULT', session_user, -1, -1, NULL, 'DEFAULT', session_user, LOCALTIMESTAMP(0), -1, -1)::vak.version_info;
  END
$vak$;

CREATE FUNCTION vak.G_version_state_cursor (version_wanted_name varchar(128),
    version_wanted_owner varchar(128),
    OUT o_version vak.version_info,
    OUT o_found boolean) RETURNS record
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  DECLARE
    sid integer;
    st integer;
  BEGIN
    o_version := vak.init_version_info();
    SELECT v.state_id, v.status INTO sid, st FROM vak.versions v WHERE v.name = version_wanted_name AND v.owner = version_wanted_owner;
    o_found := FOUND;
    IF o_found THEN
      o_version.state_id := sid;
      o_version.status := st;
    END IF;
  END
$vak$;

-- database:owner.name, owner.name or name (owner: the user).
CREATE FUNCTION vak.L_version_parse_name (version_name varchar(255),
    OUT o_database varchar(128),
    OUT o_owner varchar(128),
    OUT o_name varchar(128)) RETURNS record
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  DECLARE
    colon integer;
    rest varchar(255);
    point integer;
  BEGIN
    o_database := NULL;
    colon := position(':' in version_name);
    rest := version_name;
    IF colon > 0 THEN
      o_database := substr(version_name, 1, colon - 1);
      rest := substr(version_name, colon + 1);
    END IF;
    point := position('.' in rest);
    IF point > 0 THEN
      o_owner := substr(rest, 1, point - 1);
      o_name := substr(rest, point + 1);
    ELSE
      o_owner := session_user;
      o_name := rest;
    END IF;
  END
$vak$;

-- Code 2: the administrator's DEFAULT version; 3: neither owner nor
-- administrator; 1: found (the record filled); 0: not found.
CREATE FUNCTION vak.L_version_user_can_modify (version_name varchar(128),
    OUT o_version vak.version_info,
    OUT o_code integer) RETURNS record
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  DECLARE
    d varchar(128);
    o varchar(128);
    n varchar(128);
  BEGIN
    o_version := vak.init_version_info();
    SELECT p.o_database, p.o_owner, p.o_name INTO d, o, n FROM vak.L_version_parse_name(version_name) p;
    IF o = current_user::text AND n = 'DEFAULT' THEN
      o_code := 2;
      RETURN;
    END IF;
    IF NOT (session_user = current_user) AND session_user::text <> o THEN
      o_code := 3;
      RETURN;
    END IF;
    SELECT v.name, v.owner, v.status, v.state_id, v.description, v.parent_name, v.parent_owner, v.creation_time, v.version_id, v.parent_version_id INTO o_version FROM vak.versions v WHERE v.name = n AND v.owner = o;
    IF FOUND AND o_version.state_id <> -1 AND o_version.status <> -1 THEN
      o_code := 1;
    ELSE
      o_code := 0;
    END IF;
  END
$vak$;

CREATE FUNCTION vak.delete_version (version_name varchar(128),
    OUT o_status integer,
    OUT o_message varchar(255)) RETURNS record
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  #variable_conflict use_variable
  DECLARE
    d varchar(128);
    o varchar(128);
    n varchar(128);
    code integer;
  BEGIN
    SELECT m.o_code INTO code FROM vak.L_version_user_can_modify(version_name) m;
    IF code = 2 THEN
      o_status := -20025;
      o_message := 'No permission to delete the DEFAULT version.';
      RETURN;
    END IF;
    IF code = 3 THEN
      o_status := -20025;
      o_message := 'Not a DBA or the owner of the current version.';
      RETURN;
    END IF;
    IF code = 0 THEN
      o_status := -20126;
      o_message := 'Version' || version_name || 'does not exists.';
      RETURN;
    END IF;
    SELECT p.o_database, p.o_owner, p.o_name INTO d, o, n FROM vak.L_version_parse_name(version_name) p;
    IF EXISTS (SELECT 1 FROM vak.versions v WHERE v.parent_name = n AND v.parent_owner = o) THEN
      o_status := -20175;
      o_message := 'Version can not be deleted as it has children';
      RETURN;
    END IF;
    DELETE FROM vak.versions v WHERE v.name = n AND v.owner = o;
    o_status := 0;
    o_message := NULL;
  END
$vak$;

-- Only a clash of the name retries under a new one: any other
-- duplicate (the version id) could never be cured by renaming.
CREATE FUNCTION vak.insert_version (version_name varchar(64),
    version_status integer,
    version_id integer,
    version_state_id integer,
    version_description varchar(65),
    version_parent_name varchar(128),
    version_parent_owner varchar(32),
    parent_version_id integer,
    name_rule integer,
    OUT o_status integer,
    OUT o_message varchar(255),
    OUT o_name char(128)) RETURNS record
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  #variable_conflict use_variable
  DECLARE
    n varchar(255) := version_name;
    suffix integer := 0;
    what text;
  BEGIN
    LOOP
    BEGIN
      INSERT INTO vak.versions (name, owner, version_id, status, state_id, description, parent_name, parent_owner, parent_version_id, creation_time) VALUES (n, session_user, version_id, version_status, version_state_id, version_description, version_parent_name, version_parent_owner, parent_version_id, LOCALTIMESTAMP(0));
      o_status := 0;
      o_message := NULL;
      o_name := n;
      RETURN;
    EXCEPTION WHEN unique_violation THEN
      GET STACKED DIAGNOSTICS what = CONSTRAINT_NAME;
      IF what <> 'versions_uk' THEN
        RAISE;
      END IF;
      IF name_rule = 2 THEN
        o_status := -20177;
        o_message := 'Version already exists';
        o_name := n;
        RETURN;
      END IF;
      suffix := suffix + 1;
      n := rtrim(version_name) || suffix::text;
      IF length(n) > 128 THEN
        o_status := -20171;
        o_message := 'Unable to generate a name';
        o_name := n;
        RETURN;
      END IF;
    END;
  END LOOP;
  END
$vak$;

-- The administrator or the version's owner only.
CREATE FUNCTION vak.update_version (version vak.version_info,
    OUT o_status integer,
    OUT o_message varchar(255)) RETURNS record
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  #variable_conflict use_variable
  BEGIN
    IF version.owner <> session_user::text AND NOT (session_user = current_user) THEN
      o_status := -20025;
      o_message := 'Not owner of the version';
      RETURN;
    END IF;
    IF NOT EXISTS (SELECT 1 FROM vak.versions v WHERE v.owner = version.owner AND v.name = version.name) THEN
      o_status := -20126;
      o_message := 'Verion not found ';
      RETURN;
    END IF;
    UPDATE vak.versions v SET status = version.status, description = version.description WHERE v.owner = version.owner AND v.name = version.name;
    o_status := 0;
    o_message := NULL;
  END
$vak$;

-- Any failure of the rename is the caller's, before the children are
-- touched.
CREATE FUNCTION vak.rename_version (input_owner varchar(128),
    old_name varchar(128),
    new_name varchar(128),
    OUT o_status integer,
    OUT o_message varchar(255)) RETURNS record
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  #variable_conflict use_variable
  DECLARE
    d varchar(128);
    o varchar(128);
    n varchar(128);
    code integer;
  BEGIN
    SELECT p.o_database, p.o_owner, p.o_name INTO d, o, n FROM vak.L_version_parse_name(old_name) p;
    SELECT m.o_code INTO code FROM vak.L_version_user_can_modify(input_owner || '.' || n) m;
    IF code = 2 THEN
      o_status := -20025;
      o_message := 'No permission to rename the DEFAULT version.';
      RETURN;
    END IF;
    IF code = 3 THEN
      o_status := -20025;
      o_message := 'Not a DBA or the owner of the current version.';
      RETURN;
    END IF;
    IF code = 0 THEN
      o_status := -20126;
      o_message := 'Version' || input_owner || '.' || n || 'does not exists.';
      RETURN;
    END IF;
    BEGIN
      UPDATE vak.versions v SET name = new_name WHERE v.name = old_name AND v.owner = input_owner;
    EXCEPTION WHEN unique_violation THEN
      o_status := -20177;
      o_message := 'A version named ' || new_name || 'already existed';
      RETURN;
    END;
    UPDATE vak.versions v SET parent_name = new_name WHERE v.parent_name = old_name AND v.parent_owner = input_owner;
    o_status := 0;
    o_message := NULL;
  END
$vak$;

CREATE FUNCTION vak.change_version_state (version_name varchar(255),
    old_state_id integer,
    new_state_id integer,
    OUT o_status integer,
    OUT o_message varchar(255)) RETURNS record
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  #variable_conflict use_variable
  DECLARE
    d varchar(128);
    o varchar(128);
    n varchar(128);
    access integer;
    k integer;
  BEGIN
    SELECT p.o_database, p.o_owner, p.o_name INTO d, o, n FROM vak.L_version_parse_name(version_name) p;
    SELECT v.status % 4 INTO access FROM vak.versions v WHERE v.name = n AND v.owner = o;
    IF access IS NOT NULL AND access <> 1 AND o <> session_user::text AND NOT (session_user = current_user) THEN
      o_status := -20025;
      o_message := 'Not owner of the version';
      RETURN;
    END IF;
    BEGIN
      UPDATE vak.versions v SET state_id = new_state_id WHERE v.name = n AND v.owner = o AND v.state_id = old_state_id;
      GET DIAGNOSTICS k = ROW_COUNT;
    EXCEPTION WHEN OTHERS THEN
      k := 0;
    END;
    IF k = 0 THEN
      o_status := -20174;
      o_message := 'Version has been moved. ';
      RETURN;
    END IF;
    o_status := 0;
    o_message := NULL;
  END
$vak$;

CREATE FUNCTION vak.current_version_writable (current_state_id integer,
    OUT o_status integer,
    OUT o_message varchar(255)) RETURNS record
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  #variable_conflict use_variable
  DECLARE
    w integer;
    closed timestamp(0);
  BEGIN
    o_status := 1;
    o_message := NULL;
    IF vakext.vak_session_get_int('G_protected', 0) = 1 THEN
      o_status := -20025;
      o_message := 'Version is protected and You are not the owner';
    END IF;
    SELECT (g.o_state).closing_time, g.o_writable INTO closed, w FROM vak.G_state_owner_cursor(current_state_id) g;
    IF w = -20172 THEN
      o_status := -20172;
      o_message := 'State not found';
    ELSIF w = -20025 THEN
      o_status := -20025;
      o_message := 'Not owner of state';
    END IF;
    IF closed IS NOT NULL THEN
      o_status := w;
      o_message := 'State is closed';
    END IF;
  END
$vak$;

CREATE FUNCTION vak.in_current_lineage (current_state_id integer,
    OUT o_status integer,
    OUT o_message varchar(255)) RETURNS record
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  #variable_conflict use_variable
  DECLARE
    w integer;
    closed timestamp(0);
  BEGIN
    o_status := 1;
    o_message := NULL;
    IF vakext.vak_session_get_int('G_protected', 0) = 1 THEN
      o_status := -20025;
      o_message := 'Version is protected and You are not the owner';
    END IF;
    SELECT (g.o_state).closing_time, g.o_writable INTO closed, w FROM vak.G_state_owner_cursor(current_state_id) g;
    IF w = -20172 THEN
      o_status := -20172;
      o_message := 'State not found';
    ELSIF w = -20025 THEN
      o_status := -20025;
      o_message := 'Not owner of state';
    END IF;
    IF closed IS NOT NULL THEN
      o_status := w;
      o_message := 'State is closed';
    END IF;
  END
$vak$;

CREATE FUNCTION vak.set_current_version (version_name varchar(128),
    OUT o_status integer,
    OUT o_message varchar(255)) RETURNS record
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  #variable_conflict use_variable
  DECLARE
    d varchar(128);
    o varchar(128);
    n varchar(128);
    vstate integer;
    vstatus integer;
    found boolean;
    access integer;
    lineage integer[];
  BEGIN
    SELECT p.o_database, p.o_owner, p.o_name INTO d, o, n FROM vak.L_version_parse_name(version_name) p;
    SELECT (g.o_version).state_id, (g.o_version).status, g.o_found INTO vstate, vstatus, found FROM vak.G_version_state_cursor(n, o) g;
    IF NOT found THEN
      o_status := -20172;
      o_message := 'Version' || version_name || 'not found';
      RETURN;
    END IF;
    access := vstatus % 4;
    IF access = 0 THEN
      IF NOT (session_user = current_user) AND session_user::text <> o THEN
        o_status := -20025;
        o_message := session_user || 'Not owner of Version ' || version_name;
        RETURN;
      END IF;
      PERFORM vakext.vak_session_set_int('G_protected', 0);
    ELSIF access = 2 AND session_user::text <> o AND NOT (session_user = current_user) THEN
      PERFORM vakext.vak_session_set_int('G_protected', 1);
    ELSE
      PERFORM vakext.vak_session_set_int('G_protected', 0);
    END IF;
    IF vstate = 0 THEN
      PERFORM vak.L_set_base_state();
    ELSE
      -- The state's lineage as every reader of a state reads it: the ids of
      -- its lineage name up to the state itself, the base state 0 first.
      SELECT array_agg(l.lineage_id ORDER BY l.lineage_id) INTO lineage FROM vak.states s JOIN vak.state_lineages l ON l.lineage_name = s.lineage_name AND l.lineage_id <= s.state_id WHERE s.state_id = vstate;
      IF lineage IS NULL OR NOT vstate = ANY (lineage) THEN
        o_status := -20172;
        o_message := 'State' || vstate::text || 'not found';
        RETURN;
      END IF;
      PERFORM vakext.vak_session_set_int('G_current_state_id', vstate);
      PERFORM vakext.vak_session_set_text('G_lineage_table', lineage::text);
    END IF;
    o_status := 0;
    o_message := NULL;
  END
$vak$;

CREATE FUNCTION vak.flag_mvtable_modified (mvtable_id integer,
    state_id integer,
    OUT o_status integer,
    OUT o_message varchar(255)) RETURNS record
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  #variable_conflict use_variable
  BEGIN
    INSERT INTO vak.mvtables_modified (state_id, registration_id) VALUES (state_id, mvtable_id);
    o_status := 0;
    o_message := NULL;
  EXCEPTION WHEN not_null_violation THEN
    o_status := -391;
    o_message := 'Cannot insert a null into column';
    WHEN insufficient_privilege THEN
      o_status := -20025;
      o_message := 'No INSERT permission';
    END
$vak$;

CREATE FUNCTION vak.range_delete_ok (start_state integer,
    end_state integer,
    OUT o_status integer,
    OUT o_message varchar(255)) RETURNS record
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  #variable_conflict use_variable
  DECLARE
    r record;
    started boolean := false;
    ended boolean := false;
    first boolean := true;
    prev integer;
  BEGIN
    FOR r IN SELECT * FROM vak.state_tree_cursor(start_state, true) LOOP
      IF r.o_state_id IS NULL THEN
        EXIT;
      END IF;
      started := true;
      IF (NOT first AND r.o_parent_state_id = prev) OR ended THEN
        o_status := -20175;
        o_message := 'End State may not have children.';
        RETURN;
      END IF;
      prev := r.o_parent_state_id;
      first := false;
      IF r.o_state_id = end_state THEN
        ended := true;
      END IF;
      IF NOT (session_user = current_user) AND r.o_owner <> session_user::text THEN
        o_status := -20025;
        o_message := 'Not owner of state' || 'TRUE';
        RETURN;
      END IF;
      IF EXISTS (SELECT 1 FROM vak.versions v WHERE v.state_id = r.o_state_id) THEN
        o_status := -20179;
        o_message := 'State' || 'is used by version';
        RETURN;
      END IF;
    END LOOP;
    IF NOT started OR NOT ended THEN
      o_status := -20172;
      o_message := 'Start or End stare is missing.';
      RETURN;
    END IF;
    o_status := 0;
    o_message := NULL;
  END
$vak$;
