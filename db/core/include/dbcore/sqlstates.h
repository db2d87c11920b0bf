// The SQLSTATEs the database layer tests, by name. A state is never written
// as a five-character literal in the code: a search for the name finds every
// place that reacts to it. The PostgreSQL states carry the server's condition
// names; the driver reports some failures in the older ODBC states (S0002,
// 37000, ...), which carry an Odbc prefix. sqlstate.h maps them to the
// system's status codes.
#pragma once

namespace sqlstate {

// Warnings.
inline constexpr const char* kStringDataRightTruncation = "01004";  // the value did not fit the buffer
inline constexpr const char* kOdbcNoWhereClause = "01504";          // an UPDATE or DELETE without WHERE
inline constexpr const char* kPrivilegeNotRevoked = "01006";        // a REVOKE that took less than asked
inline constexpr const char* kPrivilegeNotGranted = "01007";        // a GRANT that gave less than asked
// Dynamic SQL and connections.
inline constexpr const char* kRestrictedDataTypeAttribute = "07006";
inline constexpr const char* kUnableToConnect = "08001";
inline constexpr const char* kConnectionFailure = "08006";
inline constexpr const char* kCommunicationLinkFailure = "08S01";
// Data.
inline constexpr const char* kStringDataTooLong =
    "22001";  // a text longer than its column or the system carries
inline constexpr const char* kNumericValueOutOfRange = "22003";  // a number its type cannot hold
inline constexpr const char* kErrorInAssignment = "22005";
inline constexpr const char* kDatetimeFieldOverflow = "22008";  // a date outside the years the system carries
inline constexpr const char* kInvalidCharacterValueForCast = "22018";
inline constexpr const char* kInvalidTextRepresentation = "22P02";
inline constexpr const char* kIntegrityConstraintViolation = "23000";
inline constexpr const char* kNotNullViolation = "23502";
inline constexpr const char* kUniqueViolation = "23505";
inline constexpr const char* kInFailedSqlTransaction = "25P02";
inline constexpr const char* kInvalidAuthorization = "28000";
inline constexpr const char* kInvalidPassword = "28P01";
inline constexpr const char* kOdbcSyntaxError = "37000";  // syntax error or access violation (older ODBC)
inline constexpr const char* kInvalidCatalogName = "3D000";
inline constexpr const char* kDeadlockDetected = "40P01";
// Syntax and access rules.
inline constexpr const char* kSyntaxErrorOrAccessRule = "42000";
inline constexpr const char* kInsufficientPrivilege = "42501";
inline constexpr const char* kSyntaxError = "42601";
inline constexpr const char* kDuplicateColumn = "42701";
inline constexpr const char* kUndefinedColumn = "42703";
inline constexpr const char* kUndefinedObject = "42704";
inline constexpr const char* kOrderByColumnNotSelected =
    "42707";  // another DBMS's syntax state the layer accepts
inline constexpr const char* kDuplicateObject = "42710";
inline constexpr const char* kDuplicateFunction = "42723";
inline constexpr const char* kAmbiguousFunction = "42725";
inline constexpr const char* kGroupingError = "42803";
inline constexpr const char* kDatatypeMismatch = "42804";
inline constexpr const char* kUndefinedFunction = "42883";
inline constexpr const char* kUndefinedTable = "42P01";
inline constexpr const char* kUndefinedParameter = "42P02";
inline constexpr const char* kDuplicateTable = "42P07";
inline constexpr const char* kInvalidColumnReference = "42P10";
inline constexpr const char* kInvalidFunctionDefinition = "42P13";
// The server's state.
inline constexpr const char* kLockNotAvailable = "55P03";
inline constexpr const char* kQueryCanceled = "57014";
// The driver.
inline constexpr const char* kGeneralError = "HY000";
inline constexpr const char* kInvalidNullPointer = "HY009";
inline constexpr const char* kDataSourceNotFound = "IM002";
inline constexpr const char* kOdbcTableExists = "S0001";
inline constexpr const char* kOdbcTableNotFound = "S0002";
inline constexpr const char* kOdbcIndexExists = "S0011";
inline constexpr const char* kOdbcIndexNotFound = "S0012";
inline constexpr const char* kOdbcColumnExists = "S0021";
inline constexpr const char* kOdbcColumnNotFound = "S0022";
inline constexpr const char* kOdbcInvalidArgument = "S1009";  // the older form of HY009

}  // namespace sqlstate
