-- A shape's grid form: what the server's sessions read in place of a 2D
-- shape's well-known binary, its coordinates as the layer's system values,
-- written as differences from point to point (vak_grid_form.c has the
-- layout). What has no grid form comes back unchanged.
\echo Use "CREATE EXTENSION vak CASCADE" or "ALTER EXTENSION vak UPDATE" to load this file. \quit

CREATE FUNCTION vk_grid_form(wkb bytea, origin_x double precision, origin_y double precision,
                             units double precision) RETURNS bytea
    AS 'MODULE_PATHNAME', 'vk_grid_form'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
