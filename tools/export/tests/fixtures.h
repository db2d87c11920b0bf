// Export files assembled by hand, field by field (not made by the library's
// writer).
#pragma once

namespace xtest {

// 3.0.2, variant Final: a layer "roads" with annotation, four columns, a
// record with every value and one with NULLs and an all-zero DATE.
inline const char* const k302 = R"(
'VAKX' 03 00 02 0a
# layer, 3.x form
00000007                                     # layer id
00000005 'roads' 000000                      # description
408f400000000000 0000000000000000 0000000000000000          # grid sizes
0000000000000000 0000000000000000 4059000000000000 4059000000000000  # envelope
00200014                                     # line, area, annotation
00000000                                     # database name
00000005 'roads' 000000                      # table name
00000003 'ann' 00                            # owner
00000005 'shape' 000000                      # spatial column
5f5e1000 0000001e                            # creation date, privileges
00000008 'DEFAULTS'                          # configuration keyword
00000064 00000000 00000001                   # array size, statistics date, minimum id
# coordinate reference, 3.x form
0000000000000000 0000000000000000 0000000000000000 0000000000000000
3ff0000000000000 3ff0000000000000 3ff0000000000000
3ff0000000000000 3ff0000000000000 3ff0000000000000
3fe0000000000000 3fe0000000000000 3fe0000000000000
00000000                                     # no description
# columns: name, type, size, decimals, nulls
00000004
00000002 'ID' 0000      00000002 00000004 00000000 00000000
00000004 'NAME'         00000005 0000000a 00000000 00000001
00000003 'DAY' 00       00000007 00000000 00000000 00000001
00000005 'SHAPE' 000000 00000008 00000000 00000000 00000001
# record 1
02020202
0000002a
00000007 'Main St' 00
00000005 0000001e 0000000c 0000000f 0000000b 0000007e 00000002 0000015c 00000000
00000001 00000002 00000004 0000000c          # fid, points, entity, compressed size
04000000 00000000 0a141414                   # (10, 20) (30, 40)
00000001 00000004 'Main'                     # annotation flag and text
# record 2: NAME and SHAPE NULL, DAY all zeros
02010201
0000002b
00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000
)";

// 8.1.2, variant Final, header byte 11 set: sections 16, 256, 1, an unknown
// tag that shares bits, the end tag; every column type but raster; a Z shape
// with annotation; a blob; NULLs and a zero DATE.
inline const char* const k812 = R"(
'VAKX' 08 01 02 0a 'S' 00 00 01 00 00 00 00 00000000
00000010                                     # coordinate reference
c059000000000000 0000000000000000 0000000000000000 0000000000000000
408f400000000000 3ff0000000000000 3ff0000000000000
3f50624dd2f1a9fc 3ff0000000000000 3ff0000000000000
3f40624dd2f1a9fc 3fe0000000000000 3fe0000000000000
00000000 0000002a                            # no description, srid 42
00000100                                     # layer
00000003 00000000
408f400000000000 0000000000000000 0000000000000000
c059000000000000 0000000000000000 4059000000000000 4059000000000000
00210004                                     # line, z, annotation
00000004 'db01' 00000006 'rivers' 0000 00000003 'bob' 00 00000005 'shape' 000000
5f5e1000 00000002 00000000
00000064 00000000 00000001
00000000 00000000                            # layer mask, base layer id
00000001                                     # columns, each with a row id type
00000008
00000001 'S' 000000       00000001 00000002 00000000 00000001 00000003
00000008 'OBJECTID'       00000002 00000004 00000000 00000000 00000001
00000001 'F' 000000       00000003 00000004 00000000 00000001 00000003
00000001 'D' 000000       00000004 0000000f 00000002 00000001 00000003
00000004 'NAME'           00000005 00000014 00000000 00000001 00000003
00000001 'B' 000000       00000006 00000000 00000000 00000001 00000003
00000003 'DAY' 00         00000007 00000000 00000000 00000001 00000003
00000005 'SHAPE' 000000   00000008 00000000 00000000 00000001 00000003
00000003                                     # shares bits, no body
00010000                                     # end of the header
# record 1
0202020202020202
fffffff9 00000001 3fc00000 4002000000000000
00000003 'Elm' 00
00000005 'hello' 000000
00000005 0000000a 00000008 00000001 00000000 00000064 00000006 00000000 00000000
00000007 00000002 00000004 00000032          # fid, points, entity, compressed size 50
2a000000 00050000                            # body 42, z and annotation
0a141414 0502                                # points, z 5 and 7
000007 00 0000000000000000 0000000000000000 0000000000000000 0000000000000000
0000                                         # padding
00000009 'Elm label' 000000                  # annotation text
# record 2: S, F, D and SHAPE NULL; an empty text, a 0-byte blob, a zero DATE
0102010102020201
00000002
00000000
00000000
00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000
)";

}  // namespace xtest
