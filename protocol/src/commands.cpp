// The command names and the old numbering.
#include "protocol/commands.h"

// Maps a command number to its name and to the number an older peer uses for the same command.
// Both tables are indexed directly by the command number, so an entry's position is its meaning
// and the numbers in the trailing comments merely count along. The two lookup functions check the
// range and then read one table each; the tables are constant, so no call order or locking is
// needed. A new command needs an entry at the same position in both tables, and the closing marker
// has to stay behind the last name.
const char* const CH_command_names[vak::command::kCount + 1] = {
    "GetConnectionError",           // 0
    "GetConnectionErrorString",     // 1
    "GetstreamError",               // 2
    "LayerCreate",                  // 3
    "LayerDelete",                  // 4
    "LayerAlter",                   // 5
    "GetFeatureType",               // 6
    "GetFeatureTypeByName",         // 7
    "GetAllFeatureTypes",           // 8
    "LockFeatureType",              // 9
    "LockFeatureTypeArea",          // 10
    "ModifyAreaLock",               // 11
    "FreeLock",                     // 12
    "FreeAllLocks",                 // 13
    "AttributeStats",               // 14
    "OpenLog",                      // 15
    "CloseLog",                     // 16
    "DeleteLog",                    // 17
    "LogId",                        // 18
    "LogIdList",                    // 19
    "BeginTransaction",             // 20
    "CommitTransaction",            // 21
    "RollbackTransaction",          // 22
    "Shutdown",                     // 23
    "TableCreate",                  // 24
    "TableDelete",                  // 25
    "TableDescribe",                // 26
    "TableList",                    // 27
    "DatabaseList",                 // 28
    "DatabaseUse",                  // 29
    "TableGetPermissions",          // 30
    "TableCreateIndex",             // 31
    "TableDeleteIndex",             // 32
    "SortLog",                      // 33
    "LogCount",                     // 34
    "LayerGetEnvelope",             // 35
    "GetEnvelopeByLog",             // 36
    "SetAutoCommit",                // 37
    "SetLogType",                   // 38
    "CombineLogs",                  // 39
    "CopyLog",                      // 40
    "MakeLogName",                  // 41
    "GetRlsVersion",                // 42
    "GetServerTime",                // 43
    "CreateStream",                 // 44
    "DeleteStream",                 // 45
    "CloseStream",                  // 46
    "SetStreamSpec",                // 47
    "GetStreamSpec",                // 48
    "PrepareSql",                   // 49
    "ExecuteSql",                   // 50
    "SendBlob",                     // 51
    "NextBuffer",                   // 52
    "QueryLayer",                   // 53
    "ExecuteSpatialQuery",          // 54
    "SetSpatialConstraints",        // 55
    "QueryLogfile",                 // 56
    "FetchRow",                     // 57
    "SetLogFile",                   // 58
    "InsertTable",                  // 59
    "ExecuteInsertTable",           // 60
    "UpdateTable",                  // 61
    "ExecuteUpdateTable",           // 62
    "ExecuteUpdateRow",             // 63
    "SetRow",                       // 64
    "UpdateRow",                    // 65
    "DeleteRow",                    // 66
    "SetWriteMode",                 // 67
    "FlushBufferedWrites",          // 68
    "LayerGrantAccess",             // 69
    "LayerRevokeAccess",            // 70
    "LayerStatistics",              // 71
    "LayerSiStatistics",            // 72
    "GetLayerLocks",                // 73
    "LayerShapeAttributeName",      // 74
    "LayersTableLastModified",      // 75
    "RegistrationAlter",            // 76
    "RegistrationCreate",           // 77
    "RegistrationDelete",           // 78
    "RegistrationGetById",          // 79
    "RegistrationGetByName",        // 80
    "RegistrationGetDiffList",      // 81
    "RegistrationGetList",          // 82
    "RowIdsGetRange",               // 83
    "RowIdsReturnRange",            // 84
    "TableGrantAccess",             // 85
    "TableRevokeAccess",            // 86
    "TableRename",                  // 87
    "TableAddColumn",               // 88
    "TableDropColumn",              // 89
    "TableCreateIndexes",           // 90
    "TableDescribeIndexes",         // 91
    "TableCreateView",              // 92
    "TableLock",                    // 93
    "TableFreeLock",                // 94
    "TableGetLocks",                // 95
    "TableAddLocator",              // 96
    "TableDeleteLocator",           // 97
    "TableGetLocator",              // 98
    "VersionAlter",                 // 99
    "VersionChangeState",           // 100
    "VersionCreate",                // 101
    "VersionDelete",                // 102
    "VersionRename",                // 103
    "VersionGet",                   // 104
    "VersionGetList",               // 105
    "StateClose",                   // 106
    "StateCompressTree",            // 107
    "StateCreate",                  // 108
    "StateDelete",                  // 109
    "StateDeleteLayer",             // 110
    "StateLock",                    // 111
    "StateMerge",                   // 112
    "StateOpen",                    // 113
    "StateTrimTree",                // 114
    "StateUnlock",                  // 115
    "StateGet",                     // 116
    "StateGetList",                 // 117
    "StreamCopyStateRows",          // 118
    "StreamSetState",               // 119
    "StreamRestoreRows",            // 120
    "StreamDeleteByIds",            // 121
    "StreamDeleteWhere",            // 122
    "StreamEquivalenceRows",        // 123
    "StreamUnequivalenceRows",      // 124
    "GetDbmsInfo",                  // 125
    "StreamInvokeSsa",              // 126
    "StreamSetSsaFilter",           // 127
    "SsaExecute",                   // 128
    "RasterColumnAlter",            // 129
    "RasterColumnCreate",           // 130
    "RasterColumnDelete",           // 131
    "RasterColumnGetById",          // 132
    "RasterColumnGetByName",        // 133
    "RasterColumnGetList",          // 134
    "RasterColumnGrantAccess",      // 135
    "RasterColumnRevokeAccess",     // 136
    "RasterBandAlter",              // 137
    "RasterBandCreate",             // 138
    "RasterBandDelete",             // 139
    "RasterBandGetById",            // 140
    "RasterBandGetList",            // 141
    "RasterCreate",                 // 142
    "RasterDelete",                 // 143
    "RasterGetById",                // 144
    "RasterAddBand",                // 145
    "RasterDropBand",               // 146
    "StreamNextRasterBuffer",       // 147
    "StreamSetRasterConstraints",   // 148
    "StreamQueryRasterTile",        // 149
    "LogOpenByLoginfo",             // 150
    "LogGetByName",                 // 151
    "LogGetByOwner",                // 152
    "LogGetByTable",                // 153
    "LogGetOpenLoginfo",            // 154
    "LogCreate",                    // 155
    "LogAlter",                     // 156
    "LogCountIds",                  // 157
    "LogGetIdList",                 // 158
    "LogDeleteIdList",              // 159
    "RowLockAdd",                   // 160
    "RowLockRemove",                // 161
    "RowLockGet",                   // 162
    "RowLockGetByUser",             // 163
    "RowLockSetStream",             // 164
    "LayerShapeAttrNameResolve",    // 165
    "UpdateSdoDimTable",            // 166
    "GetDbmsFunction",              // 167
    "SpatialRefAlter",              // 168
    "SpatialRefCreate",             // 169
    "SpatialRefDelete",             // 170
    "SpatialRefGetInfo",            // 171
    "SpatialRefGetInfoList",        // 172
    "TableMetadataAlter",           // 173
    "TableMetadataAdd",             // 174
    "TableMetadataDelete",          // 175
    "TableMetadataDeleteWhere",     // 176
    "TableMetadataGetList",         // 177
    "MetadataGetById",              // 178
    "MetadataGetList",              // 179
    "DbmsQualifyRules",             // 180
    "TableCreateIMVView",           // 181
    "TableDeleteIMVView",           // 182
    "LocatorAlter",                 // 183
    "LocatorCreate",                // 184
    "LocatorDelete",                // 185
    "LocatorGetInfo",               // 186
    "LocatorGetInfoById",           // 187
    "LocatorGetInfoList",           // 188
    "StreamCalcAttributeStats",     // 189
    "StreamCalcLayerEnvelope",      // 190
    "StreamCalcLayerStats",         // 191
    "LogGrantAccess",               // 192
    "LogRevokeAccess",              // 193
    "ApplicationIdsSet",            // 194
    "TableUpdateDbmsStats",         // 195
    "ObjectLockLock",               // 196
    "ObjectLockUnlock",             // 197
    "ObjectLockGetList",            // 198
    "VersionLock",                  // 199
    "VersionUnlock",                // 200
    "VersionGetLocks",              // 201
    "VersionGetById",               // 202
    "GetDbmsResKeyword",            // 203
    "UpdateOrdered",                // 204
    "RowIdsGetRangeByName",         // 205
    "RowIdsReturnRangeByName",      // 206
    "ConvertBinaryLayer",           // 207
    "ConvertBinaryTable",           // 208
    "RasterBandGetStats",           // 209
    "RasterBandGetColorMap",        // 210
    "RegistrationGetDependentTab",  // 211
    "GetDbUserName",                // 212
    "GetVakdbaName",                // 213
    "QueryWithInfo",                // 214
    "VORedeImport",                 // 215
    "VORedeExport",                 // 216
    "TableCreateLongIndex",         // 217
    "TellServerClientRelease",      // 218
    "EndOfCommands_",
};

// The older peer knows the commands up to 76 except GetConnectionErrorString
// (1), GetStreamSpec (48), ExecuteUpdateRow (63) and UpdateRow (65); its
// numbering has a code of its own at 33, so SortLog .. SetStreamSpec sit one
// higher there. Every command from 77 on is newer than that peer.
const int32_t CH_old_command_codes[vak::command::kCount] = {
    0,  -1, 1,  2,  3,  4,  5,  6,  7,  8,   // 0..9
    9,  10, 11, 12, 13, 14, 15, 16, 17, 18,  // 10..19
    19, 21, 22, 23, 24, 25, 26, 27, 28, 29,  // 20..29
    30, 31, 32, 34, 35, 36, 37, 38, 39, 40,  // 30..39
    41, 42, 43, 44, 45, 46, 47, 48, -1, 49,  // 40..49
    50, 51, 52, 53, 54, 55, 56, 57, 58, 59,  // 50..59
    60, 61, 62, -1, 63, -1, 64, 65, 66, 67,  // 60..69
    68, 69, 70, 71, 72, 73, 74, -1, -1, -1,  // 70..79
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 80..89
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 90..99
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 100..109
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 110..119
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 120..129
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 130..139
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 140..149
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 150..159
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 160..169
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 170..179
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 180..189
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 190..199
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 200..209
    -1, -1, -1, -1, -1, -1, -1, -1, -1,      // 210..218
};

// Looks the name up by position: 0 gives "GetConnectionError" and 218 gives
// "TellServerClientRelease". The result points at a string literal, so it stays valid for the
// whole run and must not be freed or written to. A number outside the table gives nullptr, which a
// caller has to test before it prints or compares the name. Whether the older peer knows the
// command plays no part here: 77 has a name although its old code is -1.
const char* CH_command_name(int32_t code) {
  // The argument is signed, so a negative number has to be refused as well as one that is too
  // large; either would index outside the array. The upper test uses >= because the array has one
  // element more than there are commands: the element at kCount is the closing marker, and it must
  // not be handed out as if it were a command name.
  if (code < 0 || code >= vak::command::kCount) return nullptr;
  // The array is sized from kCount and not from its list. A surplus name fails to compile, but a
  // list that is too short compiles and leaves null pointers at the end, so this line would return
  // nullptr for a number that passed the check above. Inserting a name in the middle shifts every
  // later one to a different number.
  return CH_command_names[code];
}

// Translates a current command number into the one to use with the older peer. A caller has to
// test for -1 before using the result, since it is not a command number. It stands for two cases
// that cannot be told apart here: a number outside the table, and a valid command that the older
// peer lacks, such as UpdateRow (65). Where that difference matters, CH_command_name tells them
// apart, as it gives nullptr for the first and a name for the second.
int32_t CH_old_command_code(int32_t code) {
  // Out of range gives the same -1 that the table uses for a command without an old code, so
  // callers need a single test. Zero would not do as the failure value, because it is the old code
  // of GetConnectionError.
  if (code < 0 || code >= vak::command::kCount) return -1;
  // The shift between the numberings is not constant, so the code cannot be computed by adding an
  // offset: 2 becomes 1, 33 becomes 34, 49 stays 49, 64 becomes 63 and 76 becomes 74. A list
  // shorter than kCount would compile and be filled up with 0, which is a real old code, so a new
  // command that the older peer lacks needs its -1 written out.
  return CH_old_command_codes[code];
}
