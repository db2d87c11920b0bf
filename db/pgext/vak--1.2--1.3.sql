-- Spatial columns kept as plain PostGIS geometry.
--
-- The server declares the spatial columns it makes as geometry with a check
-- that keeps the kind of the column type, so that PostGIS's geometry_columns
-- and the programs reading it see them:
--     geometry CHECK (geometrytype(col) IN ('POINT', 'POINTM'))
-- (geometrytype names a kind with measures but no z with an M suffix; with
-- z, or neither, it is the bare name: the pair takes every coordinate
-- variant, as the st_ domains do). geometry_columns shows the first kind.
-- The catalog reports such a column as one of the st_ domain whose kinds its
-- check lists, so callers see the same column type as for a domain column.
\echo Use "CREATE EXTENSION vak CASCADE" or "ALTER EXTENSION vak UPDATE" to load this file. \quit

-- The st_ domain a geometry column's kind check stands for, or NULL: a check
-- constraint on that column alone, of the form above, whose kinds are
-- exactly the domain's, each with and without its M suffix. The kind lists
-- match the server's (db/core type_map.cpp).
CREATE FUNCTION informix.spatial_kind(rel oid, col smallint) RETURNS oid
    LANGUAGE sql STABLE PARALLEL SAFE
    RETURN (SELECT ty.oid
            FROM pg_catalog.pg_constraint co
            CROSS JOIN LATERAL (SELECT pg_catalog.pg_get_constraintdef(co.oid) AS def) d
            CROSS JOIN LATERAL (SELECT ARRAY(SELECT m[1] FROM pg_catalog.regexp_matches(d.def, '''([A-Z]+)''::text',
                                                                                        'g') m) AS kinds) f
            CROSS JOIN (VALUES ('st_point', ARRAY['POINT']),
                               ('st_curve', ARRAY['LINESTRING', 'CIRCULARSTRING', 'COMPOUNDCURVE']),
                               ('st_linestring', ARRAY['LINESTRING']),
                               ('st_surface', ARRAY['POLYGON', 'CURVEPOLYGON', 'TRIANGLE', 'POLYHEDRALSURFACE',
                                                    'TIN']),
                               ('st_polygon', ARRAY['POLYGON']),
                               ('st_geometrycollection', ARRAY['GEOMETRYCOLLECTION', 'MULTIPOINT', 'MULTILINESTRING',
                                                               'MULTIPOLYGON', 'MULTICURVE', 'MULTISURFACE']),
                               ('st_multisurface', ARRAY['MULTIPOLYGON', 'MULTISURFACE']),
                               ('st_multicurve', ARRAY['MULTILINESTRING', 'MULTICURVE']),
                               ('st_multipoint', ARRAY['MULTIPOINT']),
                               ('st_multilinestring', ARRAY['MULTILINESTRING']),
                               ('st_multipolygon', ARRAY['MULTIPOLYGON'])) k(name, kinds)
            CROSS JOIN LATERAL (SELECT ARRAY(SELECT x || s FROM pg_catalog.unnest(k.kinds) x,
                                                    (VALUES (''), ('M')) v(s)) AS variants) w
            JOIN pg_catalog.pg_type ty ON ty.typname = k.name
            JOIN pg_catalog.pg_namespace n ON n.oid = ty.typnamespace AND n.nspname = 'vakext'
            WHERE co.conrelid = rel AND co.contype = 'c' AND co.conkey = ARRAY[col]
              AND d.def ~ '^CHECK \(\((\w+\.)?geometrytype\('
              AND f.kinds @> w.variants AND w.variants @> f.kinds
            ORDER BY co.oid LIMIT 1);

-- syscolumns as before, but a geometry column with a kind check has the
-- extended type of its st_ domain.
CREATE OR REPLACE VIEW informix.syscolumns AS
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
       (CASE WHEN informix.extended_type(a.atttypid)
             THEN coalesce(CASE WHEN t.typname = 'geometry' AND t.typtype = 'b'
                                THEN informix.spatial_kind(c.oid, a.attnum) END,
                           a.atttypid)::bigint::integer
             ELSE 0 END) AS extended_id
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

GRANT EXECUTE ON FUNCTION informix.spatial_kind(oid, smallint) TO PUBLIC;

-- ST_NumPoints of a plain geometry counts every point too, in the server's
-- sessions (their search path puts vakext before PostGIS's schema); other
-- sessions keep PostGIS's answer, NULL for anything but a line.
CREATE FUNCTION st_numpoints(shape geometry) RETURNS integer
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE RETURN ST_NPoints(shape);
