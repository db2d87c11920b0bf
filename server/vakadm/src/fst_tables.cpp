// The column lists and constraints of the 31 object-model tables, in the
// order they are created. Double columns are 32 wide with 8 decimals, but the
// topology class weight, which is 38 wide.
#include <cstring>

#include "base/records.h"
#include "vakadm/fst_schema.h"

namespace vak::fst {
namespace {

// Describes the object-model tables as constant data. Small helpers build the column entries, one
// array per table lists its columns, further arrays list the unique constraints, and kTables joins
// them with the primary key and object-id column. The schema code reads it through fst_tables(),
// to walk all tables in order, or fst_find_table(), to get one by name. A change here affects
// tables created afterwards; a table that already exists is left alone by the builders and needs
// an upgrade step.
constexpr Column I(const char* n, bool null = false) { return {n, VK_INTEGER, 0, 0, null, false}; }
// The object-id column of a table: never null, and flagged so that to_def gives it rowid_type 1.
// The flag alone does not register it; the table's row in kTables must name the column as well.
constexpr Column Oid(const char* n) { return {n, VK_INTEGER, 0, 0, false, true}; }
// Not null unless N is passed as the last argument.
constexpr Column S(const char* n, int32_t size, bool null = false) {
  return {n, VK_STRING, size, 0, null, false};
}
// The null flag comes before the size, so a column that is wider but not null has to spell out
// false, as Weight does with D("Weight", false, 38).
constexpr Column D(const char* n, bool null = false, int32_t size = 32) {
  return {n, VK_DOUBLE, size, 8, null, false};
}
// Size and digits stay 0, as for integers and dates; only strings and doubles carry a size.
constexpr Column B(const char* n, bool null = false) { return {n, VK_BLOB, 0, 0, null, false}; }
constexpr Column Dt(const char* n) { return {n, VK_DATE_TYPE, 0, 0, false, false}; }
constexpr bool N = true;  // nullable

// The order is part of the contract: both statements that insert the release row name no columns
// and pass major, minor, bugfix.
const Column kRelease[] = {I("Major"), I("Minor"), I("Bugfix")};
const Column kFeatureDataset[] = {Oid("ID"), S("DatabaseName", 32), S("Owner", 32), S("Name", 160),
                                  I("SRID")};
// DatasetID may be null, so a class can stand outside any dataset.
const Column kObjectClasses[] = {Oid("ID"),
                                 S("DatabaseName", 32),
                                 S("Owner", 32),
                                 S("Name", 160),
                                 S("AliasName", 160, N),
                                 S("ModelName", 160, N),
                                 S("CLSID", 38),
                                 S("EXTCLSID", 38, N),
                                 B("EXTPROPS", N),
                                 S("SubtypeField", 32, N),
                                 I("DatasetID", N)};
// Has no object-id column and no primary key; the unique constraint on ObjectClassID keeps it to
// one row per class.
const Column kFeatureClasses[] = {I("ObjectClassID"),  I("FeatureType"),      I("GeometryType"),
                                  S("ShapeField", 32), I("GeomNetworkID", N), I("GraphID", N)};
// The four key names are not null, so each row has to give a value for all of them, while the
// labels and the dataset may be left out.
const Column kRelClasses[] = {Oid("ID"),
                              S("DatabaseName", 32),
                              S("Owner", 32),
                              S("Name", 160),
                              I("OriginClassID"),
                              I("DestClassID"),
                              S("ForwardLabel", 255, N),
                              S("BackwardLabel", 255, N),
                              I("Cardinality"),
                              I("Notification"),
                              I("IsComposite"),
                              I("IsAttributed"),
                              S("OriginPrimaryKey", 32),
                              S("DestPrimaryKey", 32),
                              S("OriginForeignKey", 32),
                              S("DestForeignKey", 32),
                              I("DatasetID", N)};
// Only ID is kept unique; nothing here stops two rows with the same ClassID and SubtypeCode.
const Column kSubtypes[] = {Oid("ID"), I("ClassID"), I("SubtypeCode"), S("SubtypeName", 160)};
const Column kValidRules[] = {Oid("ID"), I("RuleType"), I("ClassID"), I("RuleCategory"),
                              S("HelpString", 160, N)};
// RuleID is the primary key but not an object-id column, so the server hands out no value and the
// writer must supply it. The same holds for the other rule tables keyed by RuleID.
const Column kAttrRules[] = {I("RuleID"), I("Subtype"), S("FieldName", 32), S("DomainName", 160)};
const Column kSpatialRules[] = {I("RuleID"),   I("Subtype"),    I("SpatialRel"),
                                D("Distance"), I("RefClassID"), I("RefSubtype")};
const Column kRelRules[] = {I("RuleID"),      I("OriginSubtype"), I("OriginMinCard"), I("OriginMaxCard"),
                            I("DestSubtype"), I("DestMinCard"),   I("DestMaxCard")};
const Column kEdgeConnRules[] = {I("RuleID"),    I("FromClassID"), I("FromSubtype"),
                                 I("ToClassID"), I("ToSubtype"),   B("Junctions")};
// IsDefault is nullable to agree with the column that fst_upgrade_100_to_110 adds to older tables.
const Column kJnConnRules[] = {I("RuleID"),          I("EdgeClassID"),     I("EdgeSubtype"),
                               I("EdgeMinCard"),     I("EdgeMaxCard"),     I("JunctionClassID"),
                               I("JunctionSubtype"), I("JunctionMinCard"), I("JunctionMaxCard"),
                               I("IsDefault", N)};
// The name alone is unique, without the owner, so two owners cannot both have a domain of the same
// name.
const Column kDomains[] = {Oid("ID"),       S("Owner", 32), S("DomainName", 160), S("Description", 160, N),
                           I("DomainType"), I("FieldType"), I("MergePolicy"),     I("SplitPolicy")};
const Column kRangeDomains[] = {I("DomainID"), D("MinValue"), D("MaxValue")};
const Column kCodedDomains[] = {I("DomainID"), B("CodedValues")};
const Column kStringDomains[] = {I("DomainID"), S("Format", 32)};
// Both value columns are nullable, so a row can fill just the text or just the number. The table
// has no key or unique constraint.
const Column kDefaultValues[] = {I("ClassID"), S("FieldName", 32), I("Subtype"), S("DefaultString", 160, N),
                                 D("DefaultNumber", N)};
const Column kAnnoSymbols[] = {Oid("ID"), B("Symbol", N)};
const Column kGeomNetworks[] = {Oid("ID"),      S("DatabaseName", 32), S("Owner", 32),
                                S("Name", 160), I("NetworkType"),      I("DatasetID")};
const Column kNetworks[] = {Oid("ID"),        S("DatabaseName", 32), S("Owner", 32), S("Name", 160),
                            I("NetworkType"), I("IndexType"),        I("Normalized")};
// ClassID is the primary key, so a class can appear in one network only.
const Column kNetClasses[] = {I("ClassID"), I("NetworkID"), S("EnabledField", 32, N), I("AncillaryRole", N),
                              S("AncillaryField", 32, N)};
// The object-id column is called OID here, not ID, and the row in kTables has to use that name for
// the primary key and the registration.
const Column kNetWeights[] = {Oid("OID"),    I("NetworkID"),  S("Name", 160),
                              I("WeightID"), I("WeightType"), I("BitGateSize", N)};
// The unique constraint leaves out FieldName, so a weight can be tied to one field per table.
const Column kNetWeightAsocs[] = {I("NetworkID"), I("WeightID"), S("TableName", 160), S("FieldName", 32)};
const Column kUserMetadata[] = {Oid("ID"),      S("DatabaseName", 32), S("Owner", 32),
                                S("Name", 160), I("DatasetType"),      B("Xml")};
// FieldName is 160 wide here, against 32 in the rule, default value and weight tables.
const Column kFieldInfo[] = {I("ClassID"),
                             S("FieldName", 160),
                             S("AliasName", 160, N),
                             S("ModelName", 160, N),
                             S("DefaultDomainName", 160, N),
                             S("DefaultValueString", 160, N),
                             D("DefaultValueNumber", N),
                             I("IsRequired"),
                             I("IsSubtypeFixed"),
                             I("IsEditable")};
// Created for older schemas by the 1.1.0 step, from this same list.
const Column kExtensions[] = {Oid("ID"), S("Name", 160), S("CLSID", 38)};
const Column kTopoRules[] = {
    I("RuleID"),      I("OriginClassID"),   I("OriginSubtype"),    I("AllOriginSubtypes"), I("DestClassID"),
    I("DestSubtype"), I("AllDestSubtypes"), I("TopologyRuleType"), S("Name", 160, N),      S("RuleGUID", 38)};
const Column kTopologies[] = {Oid("ID"),      S("DatabaseName", 32), S("Owner", 32),
                              S("Name", 160), I("DatasetID"),        B("Properties", N)};
// ClassID is the primary key, which limits a class to one topology.
const Column kTopoClasses[] = {I("ClassID"), I("TopologyID"), D("Weight", false, 38),
                               I("XYRank"),  I("ZRank"),      I("EventsOnAnalyze")};
// RepGuid holds 36 characters, two fewer than RuleGUID, so a GUID written with its braces does not
// fit.
const Column kReplicas[] = {
    Oid("ID"),     S("Name", 32), S("Owner", 32),   S("Version", 64),       I("ParentID"),
    Dt("RepDate"), B("DefQuery"), S("RepGuid", 36), S("RepCInfo", 1800, N), I("Role")};
const Column kReplicaDatasets[] = {Oid("ID"),      I("ReplicaID"),       I("DatasetType"),
                                   I("DatasetID"), S("ParentOwner", 32), S("ParentDB", 32, N)};

// Stands for three initialisers inside a brace list, so a constraint using it counts three names
// before any further one. The order is the order of the constraint's columns.
#define DON "DatabaseName", "Owner", "Name"
// In each of these entries the last number must equal the names listed, because it is passed to
// the server as the column count. The eight names repeated in fst_recreate_unique_constraints must
// match exactly.
const Unique kReleaseU[] = {{"FST_RELEASE_UC", {"Major", "Minor", "Bugfix"}, 3}};
const Unique kFdU[] = {{"FST_FD_UC", {DON}, 3}};
const Unique kOcU[] = {{"FST_OC_UC", {DON}, 3}};
const Unique kFcU[] = {{"FST_FC_UC", {"ObjectClassID"}, 1}};
const Unique kRcU[] = {{"FST_RC_UC", {DON}, 3}};
const Unique kDomU[] = {{"FST_DOM_UC", {"DomainName"}, 1}};
const Unique kGnU[] = {{"FST_GN_UC", {DON}, 3}};
const Unique kNetU[] = {{"FST_NET_UC", {DON}, 3}};
const Unique kNwU[] = {{"FST_NW_UC", {"NetworkID", "WeightID"}, 2}};
const Unique kNwaU[] = {{"FST_NWA_UC", {"NetworkID", "WeightID", "TableName"}, 3}};
// DatasetType makes the fourth column, so objects of different types may share database, owner and
// name.
const Unique kUmU[] = {{"FST_UM_UC", {DON, "DatasetType"}, 4}};
// Two separate constraints: neither a name nor a CLSID may occur twice, even when the other
// differs.
const Unique kExU[] = {{"FST_EX_UC1", {"Name"}, 1}, {"FST_EX_UC2", {"CLSID"}, 1}};
const Unique kTrU[] = {{"FST_TR_UC", {"RuleGUID"}, 1}};
// The topology name constraint lists the owner first.
const Unique kTU[] = {{"FST_T_UC", {"Owner", "Name", "DatabaseName"}, 3}};
#undef DON

// Each row gives name, columns, primary key constraint, its column, unique constraints and
// object-id column; null leaves that part out. For FST_Domains the builder makes eight columns,
// key FST_DOM_PKC on ID, FST_DOM_UC on DomainName, and registers ID. Creation and removal both
// follow this order.
const Table kTables[] = {
    {"FST_Release", kRelease, nullptr, nullptr, kReleaseU, nullptr},
    {"FST_FeatureDataset", kFeatureDataset, "FST_FD_PKC", "ID", kFdU, "ID"},
    {"FST_ObjectClasses", kObjectClasses, "FST_OC_PKC", "ID", kOcU, "ID"},
    {"FST_FeatureClasses", kFeatureClasses, nullptr, nullptr, kFcU, nullptr},
    {"FST_RelClasses", kRelClasses, "FST_RC_PKC", "ID", kRcU, "ID"},
    {"FST_Subtypes", kSubtypes, "FST_ST_PKC", "ID", {}, "ID"},
    {"FST_ValidRules", kValidRules, "FST_VR_PKC", "ID", {}, "ID"},
    {"FST_AttrRules", kAttrRules, "FST_AR_PKC", "RuleID", {}, nullptr},
    {"FST_SpatialRules", kSpatialRules, "FST_SR_PKC", "RuleID", {}, nullptr},
    {"FST_RelRules", kRelRules, "FST_RR_PKC", "RuleID", {}, nullptr},
    {"FST_EdgeConnRules", kEdgeConnRules, "FST_ECR_PKC", "RuleID", {}, nullptr},
    {"FST_JnConnRules", kJnConnRules, "FST_JCR_PKC", "RuleID", {}, nullptr},
    {"FST_Domains", kDomains, "FST_DOM_PKC", "ID", kDomU, "ID"},
    {"FST_RangeDomains", kRangeDomains, "FST_RDOM_PKC", "DomainID", {}, nullptr},
    {"FST_CodedDomains", kCodedDomains, "FST_CVDOM_PKC", "DomainID", {}, nullptr},
    {"FST_StringDomains", kStringDomains, "FST_SDOM_PKC", "DomainID", {}, nullptr},
    {"FST_DefaultValues", kDefaultValues, nullptr, nullptr, {}, nullptr},
    {"FST_AnnoSymbols", kAnnoSymbols, "FST_AS_PKC", "ID", {}, "ID"},
    {"FST_GeomNetworks", kGeomNetworks, "FST_GN_PKC", "ID", kGnU, "ID"},
    {"FST_Networks", kNetworks, "FST_NET_PKC", "ID", kNetU, "ID"},
    {"FST_NetClasses", kNetClasses, "FST_NCLS_PKC", "ClassID", {}, nullptr},
    {"FST_NetWeights", kNetWeights, "FST_NW_PKC", "OID", kNwU, "OID"},
    {"FST_NetWeightAsocs", kNetWeightAsocs, nullptr, nullptr, kNwaU, nullptr},
    {"FST_UserMetadata", kUserMetadata, "FST_UM_PKC", "ID", kUmU, "ID"},
    {"FST_FieldInfo", kFieldInfo, nullptr, nullptr, {}, nullptr},
    {"FST_Extensions", kExtensions, "FST_EX_PKC", "ID", kExU, "ID"},
    {"FST_TopoRules", kTopoRules, "FST_TR_PKC", "RuleID", kTrU, nullptr},
    {"FST_Topologies", kTopologies, "FST_T_PKC", "ID", kTU, "ID"},
    {"FST_TopoClasses", kTopoClasses, "FST_TC_PKC", "ClassID", {}, nullptr},
    {"FST_Replicas", kReplicas, "FST_REPLICAS_PKC", "ID", {}, "ID"},
    {"FST_ReplicaDatasets", kReplicaDatasets, "FST_RDATASETS_PKC", "ID", {}, "ID"},
};

}  // namespace

// A view of static data, valid for the whole run; nothing is copied.
std::span<const Table> fst_tables() { return kTables; }

// Matches the exact spelling, case included, and gives null for an unknown name. The name itself
// must not be null. The pointer stays valid for the whole run.
const Table* fst_find_table(const char* name) {
  for (const Table& t : kTables) {
    if (std::strcmp(t.name, name) == 0) return &t;
  }
  return nullptr;
}

}  // namespace vak::fst
