-- Spatial SQL functions of the server over PostGIS: shape constructors and
-- the shape reader, the envelope test, envelope, measure and kind readers,
-- and the point count of the spatial column types.
\echo Use "CREATE EXTENSION vak CASCADE" or "ALTER EXTENSION vak UPDATE" to load this file. \quit

-- ---------------------------------------------------------------------------
-- How shapes cross between the server and the database.
--
-- The server sends a shape as well-known binary in plane coordinates (the
-- ISO form: types 1..6, +1000 with z, +2000 with measures, +3000 with both)
-- and reads it back through VK_AsVak in the same form. What a geometry cannot
-- hold (the shape's exact entity code, the compressed header, separator
-- values, the annotation block and text, CAD data) the server keeps in a
-- binary companion value beside the spatial column; VK_Anno_Text reads the
-- annotation text out of that value. The constructors take the annotation
-- text as their second argument and leave it to the companion value.
--
-- Bodies are SQL-standard (parsed at creation, inlined by the planner, and
-- independent of the caller's search_path).
-- ---------------------------------------------------------------------------

-- Raises "22023 shape is not a <kind>" for a constructor given the wrong kind.
CREATE FUNCTION vk_wrong_kind(fn text, got text) RETURNS geometry
    LANGUAGE plpgsql IMMUTABLE PARALLEL SAFE SET search_path = pg_catalog AS $$
BEGIN
  RAISE EXCEPTION '%: a shape of kind % does not fit', fn, got USING ERRCODE = '22023';
END $$;

-- The geometry of well-known binary under srid; NULL for NULL. Any kind.
CREATE FUNCTION vk_geomfromvak(shape bytea, anno text, srid integer) RETURNS geometry
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    RETURN CASE WHEN shape IS NULL THEN NULL ELSE ST_GeomFromWKB(shape, coalesce(srid, 0)) END;

-- The typed constructors: one kind each. The multi forms take a single
-- member as a collection of one (a one-part feature of a multipart layer).
CREATE FUNCTION vk_pointfromvak(shape bytea, anno text, srid integer) RETURNS geometry
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    RETURN (SELECT CASE WHEN g IS NULL THEN NULL
                        WHEN ST_GeometryType(g) = 'ST_Point' THEN g
                        ELSE vakext.vk_wrong_kind('VK_PointFromVak', ST_GeometryType(g)) END
            FROM (SELECT vakext.vk_geomfromvak(shape, anno, srid) AS g) s);
CREATE FUNCTION vk_linefromvak(shape bytea, anno text, srid integer) RETURNS geometry
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    RETURN (SELECT CASE WHEN g IS NULL THEN NULL
                        WHEN ST_GeometryType(g) = 'ST_LineString' THEN g
                        ELSE vakext.vk_wrong_kind('VK_LineFromVak', ST_GeometryType(g)) END
            FROM (SELECT vakext.vk_geomfromvak(shape, anno, srid) AS g) s);
CREATE FUNCTION vk_polyfromvak(shape bytea, anno text, srid integer) RETURNS geometry
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    RETURN (SELECT CASE WHEN g IS NULL THEN NULL
                        WHEN ST_GeometryType(g) = 'ST_Polygon' THEN g
                        ELSE vakext.vk_wrong_kind('VK_PolyFromVak', ST_GeometryType(g)) END
            FROM (SELECT vakext.vk_geomfromvak(shape, anno, srid) AS g) s);
CREATE FUNCTION vk_mpointfromvak(shape bytea, anno text, srid integer) RETURNS geometry
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    RETURN (SELECT CASE WHEN g IS NULL THEN NULL
                        WHEN ST_GeometryType(g) IN ('ST_Point', 'ST_MultiPoint') THEN ST_Multi(g)
                        ELSE vakext.vk_wrong_kind('VK_MPointFromVak', ST_GeometryType(g)) END
            FROM (SELECT vakext.vk_geomfromvak(shape, anno, srid) AS g) s);
CREATE FUNCTION vk_mlinefromvak(shape bytea, anno text, srid integer) RETURNS geometry
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    RETURN (SELECT CASE WHEN g IS NULL THEN NULL
                        WHEN ST_GeometryType(g) IN ('ST_LineString', 'ST_MultiLineString') THEN ST_Multi(g)
                        ELSE vakext.vk_wrong_kind('VK_MLineFromVak', ST_GeometryType(g)) END
            FROM (SELECT vakext.vk_geomfromvak(shape, anno, srid) AS g) s);
CREATE FUNCTION vk_mpolyfromvak(shape bytea, anno text, srid integer) RETURNS geometry
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    RETURN (SELECT CASE WHEN g IS NULL THEN NULL
                        WHEN ST_GeometryType(g) IN ('ST_Polygon', 'ST_MultiPolygon') THEN ST_Multi(g)
                        ELSE vakext.vk_wrong_kind('VK_MPolyFromVak', ST_GeometryType(g)) END
            FROM (SELECT vakext.vk_geomfromvak(shape, anno, srid) AS g) s);

-- The shape as ISO well-known binary, little-endian, z and measures kept.
CREATE FUNCTION vk_asvak(shape geometry) RETURNS bytea
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
    RETURN ST_AsBinary(shape, 'NDR');

-- The annotation text kept in a shape's companion value: byte 0 the form
-- (1), byte 1 the text's length L, then L bytes of UTF-8 text. NULL without
-- a companion value or without text.
CREATE FUNCTION vk_anno_text(extra bytea) RETURNS text
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
    RETURN CASE WHEN length(extra) < 2 OR get_byte(extra, 0) <> 1 OR get_byte(extra, 1) = 0
                     OR length(extra) < 2 + get_byte(extra, 1) THEN NULL
                ELSE convert_from(substring(extra FROM 3 FOR get_byte(extra, 1)), 'UTF8') END;

-- Whether the envelopes of two shapes meet: the bounding-box operator, so
-- that a GiST index on either side serves the test. Must stay an inlinable
-- SQL function (no STRICT, no SET, one expression).
CREATE FUNCTION vk_envelopesintersect(a geometry, b geometry) RETURNS boolean
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    RETURN a && b;

-- Envelope and ranges in plane units. Without z the z range is 0..0; the
-- measure range leaves out missing measures (NaN) and is NULL without any.
CREATE FUNCTION vk_xmin(shape geometry) RETURNS double precision
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE RETURN ST_XMin(shape::box3d);
CREATE FUNCTION vk_ymin(shape geometry) RETURNS double precision
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE RETURN ST_YMin(shape::box3d);
CREATE FUNCTION vk_xmax(shape geometry) RETURNS double precision
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE RETURN ST_XMax(shape::box3d);
CREATE FUNCTION vk_ymax(shape geometry) RETURNS double precision
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE RETURN ST_YMax(shape::box3d);
CREATE FUNCTION vk_zmin(shape geometry) RETURNS double precision
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE RETURN ST_ZMin(shape::box3d);
CREATE FUNCTION vk_zmax(shape geometry) RETURNS double precision
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE RETURN ST_ZMax(shape::box3d);
CREATE FUNCTION vk_mmin(shape geometry) RETURNS double precision
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
    RETURN (SELECT min(ST_M(d.geom)) FROM ST_DumpPoints(shape) d WHERE ST_M(d.geom) <> 'NaN'::float8);
CREATE FUNCTION vk_mmax(shape geometry) RETURNS double precision
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
    RETURN (SELECT max(ST_M(d.geom)) FROM ST_DumpPoints(shape) d WHERE ST_M(d.geom) <> 'NaN'::float8);

-- Area (areas only, else 0) and length (a line's length, an area's
-- perimeter, 0 for points) in plane units.
CREATE FUNCTION vk_area(shape geometry) RETURNS double precision
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE RETURN ST_Area(shape);
CREATE FUNCTION vk_length(shape geometry) RETURNS double precision
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
    RETURN CASE WHEN ST_Dimension(shape) = 2 THEN ST_Perimeter(shape) ELSE ST_Length(shape) END;

-- The server's entity code of the geometry's kind: 1 point, 2 line, 4 simple
-- line (a line that does not cross itself), 8 area, +256 for the multipart
-- kinds; 0 for an empty shape or a kind the server does not keep.
CREATE FUNCTION vk_vakentity(shape geometry) RETURNS integer
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
    RETURN CASE WHEN ST_IsEmpty(shape) THEN 0
                ELSE CASE ST_GeometryType(shape)
                       WHEN 'ST_Point' THEN 1
                       WHEN 'ST_LineString' THEN CASE WHEN ST_IsSimple(shape) THEN 4 ELSE 2 END
                       WHEN 'ST_Polygon' THEN 8
                       WHEN 'ST_MultiPoint' THEN 257
                       WHEN 'ST_MultiLineString' THEN CASE WHEN ST_IsSimple(shape) THEN 260 ELSE 258 END
                       WHEN 'ST_MultiPolygon' THEN 264
                       ELSE 0 END END;

-- A text holding a number (blanks around it allowed) as a number; a text
-- that is not one fails with 22P02.
CREATE FUNCTION vk_tonumber(s text) RETURNS numeric
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE RETURN btrim(s)::numeric;

-- ST_NumPoints on a spatial column counts every point of the shape, as the
-- server's point count does (PostGIS's own answers only for lines). One
-- function per column type: an exact argument-type match is chosen before
-- PostGIS's geometry version, which plain geometry values still reach.
CREATE FUNCTION st_numpoints(shape st_geometry) RETURNS integer
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE RETURN ST_NPoints(shape);
CREATE FUNCTION st_numpoints(shape st_point) RETURNS integer
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE RETURN ST_NPoints(shape);
CREATE FUNCTION st_numpoints(shape st_linestring) RETURNS integer
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE RETURN ST_NPoints(shape);
CREATE FUNCTION st_numpoints(shape st_curve) RETURNS integer
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE RETURN ST_NPoints(shape);
CREATE FUNCTION st_numpoints(shape st_polygon) RETURNS integer
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE RETURN ST_NPoints(shape);
CREATE FUNCTION st_numpoints(shape st_surface) RETURNS integer
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE RETURN ST_NPoints(shape);
CREATE FUNCTION st_numpoints(shape st_multipoint) RETURNS integer
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE RETURN ST_NPoints(shape);
CREATE FUNCTION st_numpoints(shape st_multilinestring) RETURNS integer
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE RETURN ST_NPoints(shape);
CREATE FUNCTION st_numpoints(shape st_multicurve) RETURNS integer
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE RETURN ST_NPoints(shape);
CREATE FUNCTION st_numpoints(shape st_multipolygon) RETURNS integer
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE RETURN ST_NPoints(shape);
CREATE FUNCTION st_numpoints(shape st_multisurface) RETURNS integer
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE RETURN ST_NPoints(shape);
CREATE FUNCTION st_numpoints(shape st_geometrycollection) RETURNS integer
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE RETURN ST_NPoints(shape);
