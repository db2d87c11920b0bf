-- Objects of the spatial data server's PostgreSQL extension.
\echo Use "CREATE EXTENSION vak CASCADE" to load this file. \quit

-- Session variables: per-connection values kept in backend memory, untouched
-- by ROLLBACK or a failed statement. A get of an unset variable answers the
-- default given by the caller.
CREATE FUNCTION vak_session_set_int(name text, value integer) RETURNS integer
    AS 'MODULE_PATHNAME', 'vak_session_set_int' LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
CREATE FUNCTION vak_session_get_int(name text, dflt integer DEFAULT NULL) RETURNS integer
    AS 'MODULE_PATHNAME', 'vak_session_get_int' LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
CREATE FUNCTION vak_session_set_text(name text, value text) RETURNS text
    AS 'MODULE_PATHNAME', 'vak_session_set_text' LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
CREATE FUNCTION vak_session_get_text(name text, dflt text DEFAULT NULL) RETURNS text
    AS 'MODULE_PATHNAME', 'vak_session_get_text' LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
GRANT USAGE ON SCHEMA vakext TO PUBLIC;

-- ---------------------------------------------------------------------------
-- Spatial column types: domains over PostGIS geometry.
--
-- A column declared with one of these types accepts the named kind of shape
-- in any of its coordinate variants (2D, Z, M, ZM): the check compares the
-- kind only (ST_GeometryType ignores the dimensions). The domains form the
-- usual hierarchy: st_curve accepts every kind of line, st_surface every
-- kind of area, st_geometrycollection every collection including the
-- homogeneous ones, and st_geometry anything. NULL is accepted everywhere
-- (columns say NOT NULL themselves).
-- ---------------------------------------------------------------------------
CREATE DOMAIN st_geometry AS geometry;
CREATE DOMAIN st_point AS geometry
    CHECK (VALUE IS NULL OR ST_GeometryType(VALUE) = 'ST_Point');
CREATE DOMAIN st_linestring AS geometry
    CHECK (VALUE IS NULL OR ST_GeometryType(VALUE) = 'ST_LineString');
CREATE DOMAIN st_curve AS geometry
    CHECK (VALUE IS NULL OR ST_GeometryType(VALUE) IN ('ST_LineString', 'ST_CircularString', 'ST_CompoundCurve'));
CREATE DOMAIN st_polygon AS geometry
    CHECK (VALUE IS NULL OR ST_GeometryType(VALUE) = 'ST_Polygon');
CREATE DOMAIN st_surface AS geometry
    CHECK (VALUE IS NULL OR ST_GeometryType(VALUE) IN ('ST_Polygon', 'ST_CurvePolygon', 'ST_Triangle',
                                                        'ST_PolyhedralSurface', 'ST_Tin'));
CREATE DOMAIN st_multipoint AS geometry
    CHECK (VALUE IS NULL OR ST_GeometryType(VALUE) = 'ST_MultiPoint');
CREATE DOMAIN st_multilinestring AS geometry
    CHECK (VALUE IS NULL OR ST_GeometryType(VALUE) = 'ST_MultiLineString');
CREATE DOMAIN st_multicurve AS geometry
    CHECK (VALUE IS NULL OR ST_GeometryType(VALUE) IN ('ST_MultiLineString', 'ST_MultiCurve'));
CREATE DOMAIN st_multipolygon AS geometry
    CHECK (VALUE IS NULL OR ST_GeometryType(VALUE) = 'ST_MultiPolygon');
CREATE DOMAIN st_multisurface AS geometry
    CHECK (VALUE IS NULL OR ST_GeometryType(VALUE) IN ('ST_MultiPolygon', 'ST_MultiSurface'));
CREATE DOMAIN st_geometrycollection AS geometry
    CHECK (VALUE IS NULL OR ST_GeometryType(VALUE) IN ('ST_GeometryCollection', 'ST_MultiPoint',
                                                        'ST_MultiLineString', 'ST_MultiPolygon',
                                                        'ST_MultiCurve', 'ST_MultiSurface'));
GRANT USAGE ON DOMAIN st_geometry, st_point, st_linestring, st_curve, st_polygon, st_surface,
    st_multipoint, st_multilinestring, st_multicurve, st_multipolygon, st_multisurface,
    st_geometrycollection TO PUBLIC;

-- ---------------------------------------------------------------------------
-- String helpers of the stored routines. SQL-standard bodies: parsed once at
-- creation, so they do not depend on the caller's search_path, and inlined
-- by the planner.
-- ---------------------------------------------------------------------------
-- The two texts joined; NULL when either is NULL.
CREATE FUNCTION vk_stringcat(a text, b text) RETURNS text
    LANGUAGE sql IMMUTABLE PARALLEL SAFE RETURN a || b;
-- An integer in decimal.
CREATE FUNCTION vk_tochar(n bigint) RETURNS text
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE RETURN n::text;
-- The text without its trailing blanks.
CREATE FUNCTION vk_rtrim(s text) RETURNS text
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE RETURN rtrim(s, ' ');
-- The 1-based position of the first occurrence of c in s; 0 when absent.
CREATE FUNCTION vk_instr(s text, c text) RETURNS integer
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE RETURN strpos(s, c);

-- ---------------------------------------------------------------------------
-- The Informix system catalog as views in schema informix.
--
-- Catalog queries of the server keep their Informix form: these views give
-- the columns those queries read with the Informix meanings, computed from
-- pg_catalog. Only user objects are shown: relations, routines, types and
-- constraints in schemas other than pg_catalog, information_schema, the
-- pg_toast/pg_temp schemas, vakext and informix, and never an object that
-- belongs to an extension (PostGIS's spatial_ref_sys, geometry_columns, ...).
--
-- Mapping of the identifiers:
--   tabid        the relation's oid as integer (Informix tabids are unique
--                integers too; the cast fails loudly, never wraps)
--   owner        the relation's schema name: every user who owns tables has a
--                schema of the same name, and a name owner.table is looked up
--                as schema.table
--   tabname, colname, idxname, procname   PostgreSQL's (lower-case) names
--   extended_id  the oid of a column's domain or base type when that type is
--                not a built-in one (spatial types, user domains), else 0
--   constrid, procid, am_id   the catalog oids as integer
--
-- systables.tabtype: 'T' table (ordinary or partitioned), 'V' view or
-- materialized view, 'Q' sequence. nrows is the planner's estimate.
--
-- syscolumns.coltype: the Informix type code, plus 256 when the column is
-- NOT NULL:
--   0 CHAR, 1 SMALLINT, 2 INTEGER, 3 FLOAT (double precision), 4 SMALLFLOAT
--   (real), 5 DECIMAL (numeric), 6 SERIAL (integer with a sequence default),
--   7 DATE, 10 DATETIME (timestamp), 11 BYTE (bytea), 12 TEXT, 13 VARCHAR,
--   14 INTERVAL, 45 BOOLEAN, 52 BIGINT, 53 BIGSERIAL, 40 any other type
--   (spatial and user-defined types; their name is in sysxtdtypes).
-- syscolumns.collength: characters of CHAR/VARCHAR, precision * 256 + scale
-- of DECIMAL, else the type's byte length (-1 for variable length).
--
-- systabauth.tabauth: nine characters, one per privilege, '-' when not held,
-- upper case when held WITH GRANT OPTION:
--   1 s SELECT, 2 u UPDATE, 3 '*' when column privileges exist (else '-'),
--   4 i INSERT, 5 d DELETE, 6 x INDEX, 7 a ALTER, 8 r REFERENCES, 9 n UNDER.
-- INDEX and ALTER belong to the table's owner in PostgreSQL: the owner's row
-- holds them, nobody else's. UNDER is never held. Rows come from the table's
-- ACL (its default ACL when none was set), one per grantor and grantee;
-- grantee 'public' stands for PUBLIC.
--
-- sysroleauth: one row per role membership (rolename granted to grantee),
-- is_grantable 'Y' with ADMIN OPTION.
-- sysprocedures: functions and procedures; isproc 't' for a procedure.
-- sysindexes/sysindices: idxtype 'U' unique or 'D' duplicates, clustered
-- 'C' or '-', part1..part16 the key's column numbers (0 for an expression
-- or an unused part), amid the access method (sysams).
-- sysdefaults: type 'L' and the default's expression text in "default".
-- sysconstraints: constrtype 'C' check, 'U' unique, 'P' primary key,
-- 'R' referential, 'X' exclusion; syschecks: the check's whole text in one
-- row of type 'T' with seqno 0.
-- ---------------------------------------------------------------------------
CREATE SCHEMA informix;
GRANT USAGE ON SCHEMA informix TO PUBLIC;

-- The schemas whose objects the views show.
CREATE FUNCTION informix.user_schema(nsp oid) RETURNS boolean
    LANGUAGE sql STABLE PARALLEL SAFE
    RETURN (SELECT n.nspname NOT IN ('pg_catalog', 'information_schema', 'vakext', 'informix')
                   AND n.nspname NOT LIKE 'pg\_%'
            FROM pg_catalog.pg_namespace n WHERE n.oid = nsp);

-- Whether a catalog object belongs to an extension.
CREATE FUNCTION informix.extension_member(catalog regclass, obj oid) RETURNS boolean
    LANGUAGE sql STABLE PARALLEL SAFE
    RETURN EXISTS (SELECT 1 FROM pg_catalog.pg_depend d
                   WHERE d.classid = catalog AND d.objid = obj AND d.deptype = 'e');

CREATE VIEW informix.systables AS
SELECT c.relname::varchar(128) AS tabname,
       n.nspname::varchar(32) AS owner,
       0 AS partnum,
       c.oid::bigint::integer AS tabid,
       0::smallint AS rowsize,
       c.relnatts AS ncols,
       (SELECT count(*) FROM pg_catalog.pg_index i WHERE i.indrelid = c.oid)::smallint AS nindexes,
       greatest(c.reltuples, 0)::float8 AS nrows,
       NULL::date AS created,
       (CASE c.relkind WHEN 'r' THEN 'T' WHEN 'p' THEN 'T' WHEN 'v' THEN 'V' WHEN 'm' THEN 'V'
                       ELSE 'Q' END)::char(1) AS tabtype,
       'R'::char(1) AS locklevel,
       pg_catalog.current_database()::varchar(128) AS dbname
FROM pg_catalog.pg_class c
JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
WHERE c.relkind IN ('r', 'p', 'v', 'm', 'S')
  AND informix.user_schema(n.oid)
  AND NOT informix.extension_member('pg_catalog.pg_class', c.oid);

-- Type oids that syscolumns reports through sysxtdtypes: domains in user
-- schemas or in vakext (the st_ types), and PostGIS's geometry.
CREATE FUNCTION informix.extended_type(t oid) RETURNS boolean
    LANGUAGE sql STABLE PARALLEL SAFE
    RETURN EXISTS (SELECT 1 FROM pg_catalog.pg_type ty JOIN pg_catalog.pg_namespace n ON n.oid = ty.typnamespace
                   WHERE ty.oid = t
                     AND ((ty.typtype = 'd' AND (informix.user_schema(n.oid) OR n.nspname = 'vakext'))
                          OR ty.typname IN ('geometry', 'geography', 'raster')
                          OR (ty.typtype IN ('b', 'c', 'e') AND informix.user_schema(n.oid)
                              AND NOT informix.extension_member('pg_catalog.pg_type', ty.oid))));

CREATE VIEW informix.syscolumns AS
SELECT a.attname::varchar(128) AS colname,
       c.oid::bigint::integer AS tabid,
       a.attnum AS colno,
       ((CASE bt.typname
           WHEN 'bpchar' THEN 0 WHEN 'int2' THEN 1
           WHEN 'int4' THEN CASE WHEN pg_catalog.pg_get_expr(d.adbin, d.adrelid) LIKE 'nextval(%' THEN 6 ELSE 2 END
           WHEN 'float8' THEN 3 WHEN 'float4' THEN 4 WHEN 'numeric' THEN 5 WHEN 'date' THEN 7
           WHEN 'timestamp' THEN 10 WHEN 'timestamptz' THEN 10 WHEN 'bytea' THEN 11 WHEN 'text' THEN 12
           WHEN 'varchar' THEN 13 WHEN 'interval' THEN 14 WHEN 'bool' THEN 45
           WHEN 'int8' THEN CASE WHEN pg_catalog.pg_get_expr(d.adbin, d.adrelid) LIKE 'nextval(%' THEN 53 ELSE 52 END
           ELSE 40 END)
        + CASE WHEN a.attnotnull THEN 256 ELSE 0 END)::smallint AS coltype,
       (CASE
          WHEN bt.typname IN ('bpchar', 'varchar') THEN
            CASE WHEN a.atttypmod >= 4 THEN a.atttypmod - 4 ELSE 0 END
          WHEN bt.typname = 'numeric' THEN
            CASE WHEN a.atttypmod >= 4 THEN ((a.atttypmod - 4) >> 16) * 256 + ((a.atttypmod - 4) & 65535)
                 ELSE 32 * 256 + 255 END
          ELSE bt.typlen END)::integer AS collength,
       (CASE WHEN informix.extended_type(a.atttypid) THEN a.atttypid::bigint::integer ELSE 0 END) AS extended_id
FROM pg_catalog.pg_attribute a
JOIN pg_catalog.pg_class c ON c.oid = a.attrelid
JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
JOIN pg_catalog.pg_type t ON t.oid = a.atttypid
JOIN pg_catalog.pg_type bt ON bt.oid = CASE WHEN t.typtype = 'd' THEN t.typbasetype ELSE t.oid END
LEFT JOIN pg_catalog.pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum
WHERE a.attnum > 0 AND NOT a.attisdropped
  AND c.relkind IN ('r', 'p', 'v', 'm')
  AND informix.user_schema(n.oid)
  AND NOT informix.extension_member('pg_catalog.pg_class', c.oid);

CREATE VIEW informix.sysxtdtypes AS
SELECT t.oid::bigint::integer AS extended_id,
       (CASE t.typtype WHEN 'd' THEN 'D' ELSE 'B' END)::char(1) AS mode,
       n.nspname::varchar(32) AS owner,
       t.typname::varchar(128) AS name,
       40::smallint AS type,
       t.typbasetype::bigint::integer AS source,
       t.typlen::integer AS length
FROM pg_catalog.pg_type t
JOIN pg_catalog.pg_namespace n ON n.oid = t.typnamespace
WHERE informix.extended_type(t.oid);

CREATE VIEW informix.systabauth AS
WITH acl AS (
    SELECT c.oid, c.relowner, x.grantor, x.grantee, x.privilege_type, x.is_grantable
    FROM pg_catalog.pg_class c
    JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
    CROSS JOIN LATERAL pg_catalog.aclexplode(coalesce(c.relacl, pg_catalog.acldefault('r', c.relowner))) x
    WHERE c.relkind IN ('r', 'p', 'v', 'm')
      AND informix.user_schema(n.oid)
      AND NOT informix.extension_member('pg_catalog.pg_class', c.oid)),
grouped AS (
    SELECT oid, relowner, grantor, grantee,
           bool_or(privilege_type = 'SELECT') AS s, bool_or(privilege_type = 'SELECT' AND is_grantable) AS sg,
           bool_or(privilege_type = 'UPDATE') AS u, bool_or(privilege_type = 'UPDATE' AND is_grantable) AS ug,
           bool_or(privilege_type = 'INSERT') AS i, bool_or(privilege_type = 'INSERT' AND is_grantable) AS ig,
           bool_or(privilege_type = 'DELETE') AS d, bool_or(privilege_type = 'DELETE' AND is_grantable) AS dg,
           bool_or(privilege_type = 'REFERENCES') AS r,
           bool_or(privilege_type = 'REFERENCES' AND is_grantable) AS rg
    FROM acl GROUP BY oid, relowner, grantor, grantee)
SELECT (CASE WHEN g.grantor = 0 THEN 'public' ELSE pg_catalog.pg_get_userbyid(g.grantor) END)::varchar(32)
           AS grantor,
       (CASE WHEN g.grantee = 0 THEN 'public' ELSE pg_catalog.pg_get_userbyid(g.grantee) END)::varchar(32)
           AS grantee,
       g.oid::bigint::integer AS tabid,
       (CASE WHEN g.sg THEN 'S' WHEN g.s THEN 's' ELSE '-' END
        || CASE WHEN g.ug THEN 'U' WHEN g.u THEN 'u' ELSE '-' END
        || CASE WHEN EXISTS (SELECT 1 FROM pg_catalog.pg_attribute a
                             CROSS JOIN LATERAL pg_catalog.aclexplode(a.attacl) ax
                             WHERE a.attrelid = g.oid AND a.attacl IS NOT NULL AND ax.grantee = g.grantee)
                THEN '*' ELSE '-' END
        || CASE WHEN g.ig THEN 'I' WHEN g.i THEN 'i' ELSE '-' END
        || CASE WHEN g.dg THEN 'D' WHEN g.d THEN 'd' ELSE '-' END
        || CASE WHEN g.grantee = g.relowner THEN 'x' ELSE '-' END
        || CASE WHEN g.grantee = g.relowner THEN 'a' ELSE '-' END
        || CASE WHEN g.rg THEN 'R' WHEN g.r THEN 'r' ELSE '-' END
        || '-')::char(9) AS tabauth
FROM grouped g;

CREATE VIEW informix.sysroleauth AS
SELECT r.rolname::varchar(32) AS rolename,
       m.rolname::varchar(32) AS grantee,
       (CASE WHEN am.admin_option THEN 'Y' ELSE 'N' END)::char(1) AS is_grantable
FROM pg_catalog.pg_auth_members am
JOIN pg_catalog.pg_roles r ON r.oid = am.roleid
JOIN pg_catalog.pg_roles m ON m.oid = am.member;

CREATE VIEW informix.sysprocedures AS
SELECT p.proname::varchar(128) AS procname,
       n.nspname::varchar(32) AS owner,
       p.oid::bigint::integer AS procid,
       'O'::char(1) AS mode,
       p.pronargs::smallint AS numargs,
       (CASE WHEN p.prokind = 'p' THEN 't' ELSE 'f' END)::char(1) AS isproc
FROM pg_catalog.pg_proc p
JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace
WHERE informix.user_schema(n.oid)
  AND NOT informix.extension_member('pg_catalog.pg_proc', p.oid);

CREATE VIEW informix.sysams AS
SELECT a.oid::bigint::integer AS am_id, a.amname::varchar(128) AS am_name
FROM pg_catalog.pg_am a WHERE a.amtype = 'i';

CREATE VIEW informix.sysindices AS
SELECT ic.relname::varchar(128) AS idxname,
       n.nspname::varchar(32) AS owner,
       t.tabid,
       (CASE WHEN i.indisunique THEN 'U' ELSE 'D' END)::char(1) AS idxtype,
       (CASE WHEN i.indisclustered THEN 'C' ELSE '-' END)::char(1) AS clustered,
       coalesce(i.indkey[0], 0)::smallint AS part1, coalesce(i.indkey[1], 0)::smallint AS part2,
       coalesce(i.indkey[2], 0)::smallint AS part3, coalesce(i.indkey[3], 0)::smallint AS part4,
       coalesce(i.indkey[4], 0)::smallint AS part5, coalesce(i.indkey[5], 0)::smallint AS part6,
       coalesce(i.indkey[6], 0)::smallint AS part7, coalesce(i.indkey[7], 0)::smallint AS part8,
       coalesce(i.indkey[8], 0)::smallint AS part9, coalesce(i.indkey[9], 0)::smallint AS part10,
       coalesce(i.indkey[10], 0)::smallint AS part11, coalesce(i.indkey[11], 0)::smallint AS part12,
       coalesce(i.indkey[12], 0)::smallint AS part13, coalesce(i.indkey[13], 0)::smallint AS part14,
       coalesce(i.indkey[14], 0)::smallint AS part15, coalesce(i.indkey[15], 0)::smallint AS part16,
       ic.relam::bigint::integer AS amid
FROM pg_catalog.pg_index i
JOIN pg_catalog.pg_class ic ON ic.oid = i.indexrelid
JOIN pg_catalog.pg_namespace n ON n.oid = ic.relnamespace
JOIN informix.systables t ON t.tabid = i.indrelid::bigint::integer;
CREATE VIEW informix.sysindexes AS SELECT * FROM informix.sysindices;

CREATE VIEW informix.sysdefaults AS
SELECT t.tabid,
       d.adnum AS colno,
       'L'::char(1) AS type,
       pg_catalog.pg_get_expr(d.adbin, d.adrelid)::varchar(256) AS "default"
FROM pg_catalog.pg_attrdef d
JOIN informix.systables t ON t.tabid = d.adrelid::bigint::integer;

CREATE VIEW informix.sysconstraints AS
SELECT co.oid::bigint::integer AS constrid,
       co.conname::varchar(128) AS constrname,
       n.nspname::varchar(32) AS owner,
       t.tabid,
       (CASE co.contype WHEN 'c' THEN 'C' WHEN 'u' THEN 'U' WHEN 'p' THEN 'P' WHEN 'f' THEN 'R'
                        ELSE 'X' END)::char(1) AS constrtype,
       (SELECT ic.relname FROM pg_catalog.pg_class ic WHERE ic.oid = co.conindid)::varchar(128) AS idxname
FROM pg_catalog.pg_constraint co
JOIN pg_catalog.pg_namespace n ON n.oid = co.connamespace
JOIN informix.systables t ON t.tabid = co.conrelid::bigint::integer;

CREATE VIEW informix.syschecks AS
SELECT co.oid::bigint::integer AS constrid,
       'T'::char(1) AS type,
       0::smallint AS seqno,
       pg_catalog.pg_get_constraintdef(co.oid)::text AS checktext
FROM pg_catalog.pg_constraint co
JOIN informix.systables t ON t.tabid = co.conrelid::bigint::integer
WHERE co.contype = 'c';

GRANT SELECT ON ALL TABLES IN SCHEMA informix TO PUBLIC;
GRANT EXECUTE ON ALL FUNCTIONS IN SCHEMA informix TO PUBLIC;
