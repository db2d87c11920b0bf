-- The release routine, whose answer the presence check compares with the
-- revision the code makes (DB_ROUTINE_REVISION in dbcore/routines.h: the
-- two are kept equal, a test checks), and the instance lock.
--
-- Each routine is kept on lines for reading; the server receives it with
-- every line break and its indentation made one space (a "#" option line
-- keeps its line break) and without the closing semicolon.

CREATE FUNCTION vak.release_procedure () RETURNS integer
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  DECLARE
    revision integer;
  BEGIN
    revision := 31;
    RETURN revision;
  END
$vak$;

-- The instance lock is a share lock on the release table, which the
-- server grants only to roles that may write the table: taken here,
-- with the owner's rights, every user's connection can hold it. The
-- lock belongs to the caller's transaction.
CREATE FUNCTION vak.instance_lock () RETURNS integer
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = vak, pg_temp AS $vak$
  BEGIN
    LOCK TABLE vak.version IN SHARE MODE;
    RETURN 0;
  END
$vak$;
