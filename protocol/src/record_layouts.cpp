// The layout tables of the native record images: every carried field of
// every record at its offset in the image. The tests check each table against the
// image sizes and against gaps and overlaps.
#include "protocol/record_layouts.h"

#include "geometry/coordref.h"
#include "geometry/shape.h"

namespace vak::records {

using namespace field;

namespace {

// --- geometry records -----------------------------------------------------

// The coordinate reference. The receiver keeps its own tag, its coordinate
// system (a handle local to each process) and its description pointer (the
// description follows the image as a dynamic string).
#define VAK_COORDREF_COMMON                                                             \
  kept<&FgCoordRef::tag>("tag", 0, false), f64<&FgCoordRef::falsex>("falsex", 8),       \
      f64<&FgCoordRef::falsey>("falsey", 16), f64<&FgCoordRef::xyunits>("xyunits", 24), \
      f64<&FgCoordRef::xyround>("xyround", 32), f64<&FgCoordRef::xyhalf>("xyhalf", 40), \
      f64<&FgCoordRef::falsez>("falsez", 48), f64<&FgCoordRef::zunits>("zunits", 56),   \
      f64<&FgCoordRef::zround>("zround", 64), f64<&FgCoordRef::zhalf>("zhalf", 72),     \
      f64<&FgCoordRef::falsem>("falsem", 80), f64<&FgCoordRef::munits>("munits", 88),   \
      f64<&FgCoordRef::mround>("mround", 96), f64<&FgCoordRef::mhalf>("mhalf", 104),    \
      pointer<&FgCoordRef::coordsys>("coordsys", 112), pointer<&FgCoordRef::description>("description", 116)

// The newer image is the shared part plus the spatial reference id. The shared part ends at 116 +
// 4 = 120, so srid takes bytes 120-123, and the image is rounded up to 128 because the doubles in
// the record sit on multiples of eight. The shared macro has no trailing comma, which is why one
// follows it here.
constexpr Field<FgCoordRef> kCoordRefFields[] = {VAK_COORDREF_COMMON, i32<&FgCoordRef::srid>("srid", 120)};
// Without srid the record ends right at byte 120, which is already a multiple of eight, so the
// older image has no tail fill. The table has no entry for srid, so no reader listed here sets it
// from an older image.
constexpr Field<FgCoordRef> kCoordRefOldFields[] = {VAK_COORDREF_COMMON};
#undef VAK_COORDREF_COMMON

// The shape record. Its tag travels; the z and measure slots announce the
// arrays that follow. Capacity is written but the reader decides its own.
constexpr Field<FgShape> kShapeFields[] = {
    bytes<&FgShape::tag>("tag", 0),
    i32<&FgShape::reserved>("reserved", 4),
    i32<&FgShape::fid>("fid", 8),
    i32<&FgShape::num_points>("num_points", 12),
    i16<&FgShape::entity>("entity", 16),
    envelope<&FgShape::envelope>("envelope", 20),
    i32<&FgShape::zmin>("zmin", 36),
    i32<&FgShape::zmax>("zmax", 40),
    i32<&FgShape::mmin>("mmin", 44),
    i32<&FgShape::mmax>("mmax", 48),
    f64<&FgShape::area>("area", 56),
    f64<&FgShape::length>("length", 64),
    pointer<&FgShape::points>("points", 72),
    announcing<&FgShape::zvals>("zvals", 76),
    announcing<&FgShape::mvals>("mvals", 80),
    {"capacity", 84, 4, FieldKind::Int32,
     [](const FgShape& r, uint8_t* p) { native::store_le32(p, static_cast<uint32_t>(r.capacity)); }, nullptr},
    i16<&FgShape::flags>("flags", 88),
    pointer<&FgShape::coordref>("coordref", 92),
};

// Three four-byte integers stand back to back, so a point takes 12 bytes with no fill, and points
// in a row would keep their alignment.
constexpr Field<POINT3D> kPoint3DFields[] = {i32<&POINT3D::x>("x", 0), i32<&POINT3D::y>("y", 4),
                                             i32<&POINT3D::z>("z", 8)};

// The member names and their order match the broken-down time of the C library (struct tm),
// seconds first. Each member has its own entry at a fixed offset, so the image does not depend on
// extra members that a platform may add to its own struct tm. Nine integers of four bytes give the
// 36 bytes of the image.
constexpr Field<VK_DATE> kDateFields[] = {
    i32<&VK_DATE::tm_sec>("tm_sec", 0),     i32<&VK_DATE::tm_min>("tm_min", 4),
    i32<&VK_DATE::tm_hour>("tm_hour", 8),   i32<&VK_DATE::tm_mday>("tm_mday", 12),
    i32<&VK_DATE::tm_mon>("tm_mon", 16),    i32<&VK_DATE::tm_year>("tm_year", 20),
    i32<&VK_DATE::tm_wday>("tm_wday", 24),  i32<&VK_DATE::tm_yday>("tm_yday", 28),
    i32<&VK_DATE::tm_isdst>("tm_isdst", 32)};

// The description slot runs from 12 to 108 and so is 96 bytes wide, 32 more than in the older
// release below. That difference alone moves release_number from 76 to 108, while the three
// numbers in front keep their offsets in both tables.
constexpr Field<RELEASE> kReleaseFields[] = {
    i32<&RELEASE::major>("major", 0), i32<&RELEASE::minor>("minor", 4),
    i32<&RELEASE::fix_level>("fix_level", 8), text<&RELEASE::description>("description", 12),
    i32<&RELEASE::release_number>("release_number", 108)};

// The older release: 64 description bytes into the front of the description
// (the rest stays as it was, the last byte terminates it).
constexpr Field<RELEASE> kReleaseOldFields[] = {
    i32<&RELEASE::major>("major", 0),
    i32<&RELEASE::minor>("minor", 4),
    i32<&RELEASE::fix_level>("fix_level", 8),
    {"description", 12, 64, FieldKind::Text,
     [](const RELEASE& r, uint8_t* p) { std::memcpy(p, r.description, strnlen(r.description, 64)); },
     [](const uint8_t* p, RELEASE& r) {
       // A fixed count is needed here because the writer copies at most 64 characters and adds no
       // terminator. A description of 64 or more characters fills the slot completely, and a
       // string copy would then run on into release_number at byte 76.
       std::memcpy(r.description, p, 64);
       // The index is the end of the whole member, not byte 63, so the 64 bytes just copied are
       // not cut short. The copy may have brought no zero byte, and the tail may hold none either.
       // This write makes any later scan for the end of the string stop inside the array.
       r.description[kReleaseDescriptionSize - 1] = '\0';
     }},
    i32<&RELEASE::release_number>("release_number", 76)};

// The spatial filter. Bytes 264-267 hold the feature id of an id filter and
// an (unused) pointer slot for a shape filter.
constexpr Field<VK_FILTER> kFilterFields[] = {
    text<&VK_FILTER::table>("table", 0),
    text<&VK_FILTER::column>("column", 226),
    i32<&VK_FILTER::filter_type>("filter_type", 260),
    {"shape_or_fid", 264, 4, FieldKind::Int32,
     [](const VK_FILTER& r, uint8_t* p) {
       // With any other filter type nothing is stored, and the four bytes keep what the image
       // buffer held before the call. A shape filter therefore never puts a process address into
       // the image through this entry.
       if (r.filter_type == VK_ID_FILTER) native::store_le32(p, static_cast<uint32_t>(r.fid));
     },
     [](const uint8_t* p, VK_FILTER& r) {
       // The test looks at the record, not at the image, so filter_type (byte 260) has to be
       // decoded before this reader runs. Its entry stands ahead of this one in the table, and
       // that order should be kept. For other filter types r.fid is left as the caller had it.
       if (r.filter_type == VK_ID_FILTER) r.fid = static_cast<int32_t>(native::load_le32(p));
     }},
    text<&VK_FILTER::id_table>("id_table", 268),
    i32<&VK_FILTER::method>("method", 496),
    i32<&VK_FILTER::truth>("truth", 500),
    pointer<&VK_FILTER::relation>("relation", 508),
};

// --- catalogue records ----------------------------------------------------

#define VAK_LAYER_COMMON                                                                                \
  kept<&LAYER::leading_word>("leading_word", 0, true), i32<&LAYER::layer_id>("layer_id", 4),            \
      envelope<&LAYER::extent>("extent", 8), text<&LAYER::description>("description", 40),              \
      f64<&LAYER::grid_size_1>("grid_size_1", 104), f64<&LAYER::grid_size_2>("grid_size_2", 112),       \
      f64<&LAYER::grid_size_3>("grid_size_3", 120), i32<&LAYER::layer_flags>("layer_flags", 128),       \
      text<&LAYER::database_name>("database_name", 132), text<&LAYER::table_owner>("table_owner", 164), \
      text<&LAYER::table_name>("table_name", 196), text<&LAYER::spatial_column>("spatial_column", 356), \
      i32<&LAYER::creation_date>("creation_date", 388), i32<&LAYER::privileges>("privileges", 392),     \
      text<&LAYER::config_keyword>("config_keyword", 396),                                              \
      i32<&LAYER::optimal_array_size>("optimal_array_size", 428),                                       \
      i32<&LAYER::stats_date>("stats_date", 432), i32<&LAYER::minimum_id>("minimum_id", 436),           \
      pointer<&LAYER::coordref>("coordref", 440)

// The shared part ends with the coordref slot at 440-443. The two added integers take 444-451, and
// four bytes of fill bring the image to 456, a multiple of eight as the doubles require.
constexpr Field<LAYER> kLayerFields[] = {VAK_LAYER_COMMON, i32<&LAYER::layer_mask>("layer_mask", 444),
                                         i32<&LAYER::base_layer_id>("base_layer_id", 448)};
// The same offsets apply up to byte 443. What follows differs: bytes 444-447 are fill in the older
// image but layer_mask in the newer one, so an older image must not be read with the newer table.
constexpr Field<LAYER> kLayerOldFields[] = {VAK_LAYER_COMMON};
#undef VAK_LAYER_COMMON

// The offsets count from the start of the registration, not from the start of a message, so the
// table serves both a registration on its own and the one nested in a log file. There the record
// begins at 512, which puts registration_id at 512 + 4 = 516.
constexpr Field<REGISTRATION> kRegistrationFields[] = {
    bytes<&REGISTRATION::tag>("tag", 0),
    i32<&REGISTRATION::registration_id>("registration_id", 4),
    text<&REGISTRATION::database_name>("database_name", 8),
    text<&REGISTRATION::table_owner>("table_owner", 40),
    text<&REGISTRATION::table_name>("table_name", 72),
    text<&REGISTRATION::rowid_column>("rowid_column", 232),
    text<&REGISTRATION::description>("description", 264),
    i32<&REGISTRATION::object_flags>("object_flags", 328),
    i32<&REGISTRATION::registration_date>("registration_date", 332),
    i32<&REGISTRATION::privileges>("privileges", 336),
    text<&REGISTRATION::config_keyword>("config_keyword", 340),
    i32<&REGISTRATION::minimum_id>("minimum_id", 372),
    text<&REGISTRATION::mv_view_name>("mv_view_name", 376),
};

// The property value slot is 255 bytes wide (300 to 555), so the description starts at an odd
// offset. Text can stand anywhere, but creation_date needs a multiple of four and therefore sits
// at 620. Offsets after a text field should be taken from the image and not be computed by adding
// up widths.
constexpr Field<METADATA> kMetadataFields[] = {
    kept<&METADATA::leading_word>("leading_word", 0, true),
    i32<&METADATA::record_id>("record_id", 4),
    text<&METADATA::object_name>("object_name", 8),
    text<&METADATA::object_database>("object_database", 168),
    text<&METADATA::object_owner>("object_owner", 200),
    i32<&METADATA::object_type>("object_type", 232),
    text<&METADATA::class_name>("class_name", 236),
    text<&METADATA::property>("property", 268),
    text<&METADATA::property_value>("property_value", 300),
    text<&METADATA::description>("description", 555),
    i32<&METADATA::creation_date>("creation_date", 620),
};

// The older metadata lacks the object database: everything behind the
// object name sits 32 bytes lower.
constexpr Field<METADATA> kMetadataOldFields[] = {
    kept<&METADATA::leading_word>("leading_word", 0, true),
    i32<&METADATA::record_id>("record_id", 4),
    text<&METADATA::object_name>("object_name", 8),
    text<&METADATA::object_owner>("object_owner", 168),
    i32<&METADATA::object_type>("object_type", 200),
    text<&METADATA::class_name>("class_name", 204),
    text<&METADATA::property>("property", 236),
    text<&METADATA::property_value>("property_value", 268),
    text<&METADATA::description>("description", 523),
    i32<&METADATA::creation_date>("creation_date", 588),
};

// The coordinate reference has only a four-byte pointer slot at 332, far too small for the 128 or
// 120 bytes of a COORDREF image. Its contents have to be carried apart from this record.
constexpr Field<VK_SPATIALREF> kSpatialRefFields[] = {
    kept<&VK_SPATIALREF::leading_word>("leading_word", 0, true),
    i32<&VK_SPATIALREF::srid>("srid", 4),
    text<&VK_SPATIALREF::description>("description", 8),
    text<&VK_SPATIALREF::auth_name>("auth_name", 72),
    i32<&VK_SPATIALREF::auth_srid>("auth_srid", 328),
    pointer<&VK_SPATIALREF::coordref>("coordref", 332),
};

// Only property_count describes the properties inside the image. The name and value arrays are
// represented by a four-byte slot each, so their strings are not part of the 184 bytes, and the
// count at 172 is what tells how many there are.
constexpr Field<LOCATOR> kLocatorFields[] = {
    kept<&LOCATOR::leading_word>("leading_word", 0, true),
    i32<&LOCATOR::locator_id>("locator_id", 4),
    text<&LOCATOR::name>("name", 8),
    text<&LOCATOR::owner>("owner", 40),
    text<&LOCATOR::category>("category", 72),
    i32<&LOCATOR::type>("type", 104),
    text<&LOCATOR::description>("description", 108),
    i32<&LOCATOR::property_count>("property_count", 172),
    pointer<&LOCATOR::property_names>("property_names", 176),
    pointer<&LOCATOR::property_values>("property_values", 180),
};

// Both column layouts expand this list, so a field belongs here only if the two images carry it at
// the same offset. An edit changes both tables at once. decimal_digits is a two-byte integer at
// 40, so bytes 42-43 are fill ahead of nulls_allowed at 44.
#define VAK_COLUMN_DEF_COMMON                                                                     \
  text<&COLUMN_DEF::name>("name", 0), i32<&COLUMN_DEF::type>("type", 32),                         \
      i32<&COLUMN_DEF::size>("size", 36), i16<&COLUMN_DEF::decimal_digits>("decimal_digits", 40), \
      i32<&COLUMN_DEF::nulls_allowed>("nulls_allowed", 44)
// rowid_type is two bytes wide and ends at 50. Two more bytes of fill round the image up to 52, a
// multiple of four, which keeps the integers aligned when definitions follow each other in an
// array.
constexpr Field<COLUMN_DEF> kColumnDefFields[] = {VAK_COLUMN_DEF_COMMON,
                                                  i16<&COLUMN_DEF::rowid_type>("rowid_type", 48)};
// The older definition stops after nulls_allowed at 44 + 4 = 48 and needs no fill. In an array the
// second definition thus starts at 48 here and at 52 in the newer form, so the wrong table would
// misread everything from the second element on.
constexpr Field<COLUMN_DEF> kColumnDefOldFields[] = {VAK_COLUMN_DEF_COMMON};
#undef VAK_COLUMN_DEF_COMMON

// --- raster records -------------------------------------------------------

constexpr Field<RASTERCOLUMN> kRasterColumnFields[] = {
    kept<&RASTERCOLUMN::leading_word>("leading_word", 0, true),
    i32<&RASTERCOLUMN::rastercolumn_id>("rastercolumn_id", 4),
    text<&RASTERCOLUMN::description>("description", 8),
    text<&RASTERCOLUMN::database_name>("database_name", 72),
    text<&RASTERCOLUMN::table_owner>("table_owner", 104),
    text<&RASTERCOLUMN::table_name>("table_name", 136),
    text<&RASTERCOLUMN::raster_column>("raster_column", 296),
    i32<&RASTERCOLUMN::creation_date>("creation_date", 328),
    i32<&RASTERCOLUMN::privileges>("privileges", 332),
    text<&RASTERCOLUMN::config_keyword>("config_keyword", 336),
    i32<&RASTERCOLUMN::minimum_raster_id>("minimum_raster_id", 368),
    i32<&RASTERCOLUMN::base_rastercolumn_id>("base_rastercolumn_id", 372),
    i32<&RASTERCOLUMN::rastercolumn_mask>("rastercolumn_mask", 376),
    announcing<&RASTERCOLUMN::coordref>("coordref", 380),
};

// The receiver keeps no statistics, colour map or update mask from a peer.
constexpr Field<RASTERBAND> kRasterBandFields[] = {
    kept<&RASTERBAND::leading_word>("leading_word", 0, true),
    i32<&RASTERBAND::rasterband_id>("rasterband_id", 4),
    i32<&RASTERBAND::sequence>("sequence", 8),
    i32<&RASTERBAND::creation_date>("creation_date", 12),
    i32<&RASTERBAND::last_modified>("last_modified", 16),
    i32<&RASTERBAND::band_flags>("band_flags", 20),
    i32<&RASTERBAND::band_types>("band_types", 24),
    i32<&RASTERBAND::width>("width", 28),
    i32<&RASTERBAND::height>("height", 32),
    i32<&RASTERBAND::block_width>("block_width", 36),
    i32<&RASTERBAND::block_height>("block_height", 40),
    f64<&RASTERBAND::block_origin_x>("block_origin_x", 48),
    f64<&RASTERBAND::block_origin_y>("block_origin_y", 56),
    i32<&RASTERBAND::raster_id>("raster_id", 64),
    i32<&RASTERBAND::rastercolumn_id>("rastercolumn_id", 68),
    envelope<&RASTERBAND::extent>("extent", 72),
    text<&RASTERBAND::name>("name", 104),
    {"statistics", 168, 4, FieldKind::Pointer, [](const RASTERBAND&, uint8_t*) {},
     [](const uint8_t*, RASTERBAND& r) { r.statistics = nullptr; }},
    {"colormap", 172, 4, FieldKind::Pointer, [](const RASTERBAND&, uint8_t*) {},
     [](const uint8_t*, RASTERBAND& r) { r.colormap = nullptr; }},
    {"update_mask", 180, 4, FieldKind::Int32,
     [](const RASTERBAND& r, uint8_t* p) { native::store_le32(p, static_cast<uint32_t>(r.update_mask)); },
     [](const uint8_t*, RASTERBAND& r) { r.update_mask = 0; }},
};

// The description fills the image from 12 to its end at 76, which gives it 64 bytes. Growing it
// would change the image size given to kRaster as well.
constexpr Field<RASTER> kRasterFields[] = {
    kept<&RASTER::leading_word>("leading_word", 0, true),
    i32<&RASTER::raster_id>("raster_id", 4),
    i32<&RASTER::rastercolumn_id>("rastercolumn_id", 8),
    text<&RASTER::description>("description", 12),
};

// Bytes 20-35, 84-87, 92-99 and 104-111 have no entry, so no function in this table reads or
// writes them. The offsets must not be closed up over these ranges: the extent starts at 112 and
// takes 32 bytes as four doubles, which leads to the tile origin at 144.
constexpr Field<RASTERATTR> kRasterAttrFields[] = {
    leading<&RASTERATTR::leading_word>("leading_word", 0),
    i32<&RASTERATTR::word_a>("word_a", 4),
    i32<&RASTERATTR::mosaic>("mosaic", 8),
    i32<&RASTERATTR::raster_id>("raster_id", 12),
    i32<&RASTERATTR::rastercolumn_id>("rastercolumn_id", 16),
    i32<&RASTERATTR::tile_width>("tile_width", 36),
    i32<&RASTERATTR::tile_height>("tile_height", 40),
    i32<&RASTERATTR::band_width>("band_width", 44),
    i32<&RASTERATTR::band_height>("band_height", 48),
    i32<&RASTERATTR::band_count>("band_count", 52),
    i32<&RASTERATTR::pixel_type>("pixel_type", 56),
    i32<&RASTERATTR::compression>("compression", 60),
    i32<&RASTERATTR::max_level>("max_level", 64),
    i32<&RASTERATTR::skip_level_one>("skip_level_one", 68),
    i32<&RASTERATTR::word_c>("word_c", 72),
    i32<&RASTERATTR::pyramid_rebuild>("pyramid_rebuild", 76),
    i32<&RASTERATTR::colormap_size>("colormap_size", 80),
    i32<&RASTERATTR::interpolation>("interpolation", 88),
    pointer<&RASTERATTR::raster>("raster", 100),
    envelope<&RASTERATTR::extent>("extent", 112),
    f64<&RASTERATTR::tile_origin_x>("tile_origin_x", 144),
    f64<&RASTERATTR::tile_origin_y>("tile_origin_y", 152),
};

// Ten slots of four bytes fill the 40 bytes without a gap. The band numbers themselves are outside
// the image: band_count at 8 gives their number, and the slot at 12 only stands for the array.
constexpr Field<RASCONSTRAINT> kRasConstraintFields[] = {
    leading<&RASCONSTRAINT::unused>("unused", 0),
    i32<&RASCONSTRAINT::level>("level", 4),
    i32<&RASCONSTRAINT::band_count>("band_count", 8),
    pointer<&RASCONSTRAINT::band_numbers>("band_numbers", 12),
    i32<&RASCONSTRAINT::extent_given>("extent_given", 16),
    i32<&RASCONSTRAINT::min_column>("min_column", 20),
    i32<&RASCONSTRAINT::min_row>("min_row", 24),
    i32<&RASCONSTRAINT::max_column>("max_column", 28),
    i32<&RASCONSTRAINT::max_row>("max_row", 32),
    i32<&RASCONSTRAINT::closing_word>("closing_word", 36),
};

// --- versioning, log files and locks --------------------------------------

constexpr Field<STATE> kStateFields[] = {
    bytes<&STATE::tag>("tag", 0),
    i32<&STATE::state_id>("state_id", 4),
    text<&STATE::owner>("owner", 8),
    i32<&STATE::creation_time>("creation_time", 40),
    i32<&STATE::closing_time>("closing_time", 44),
    i32<&STATE::lineage_name>("lineage_name", 48),
    i32<&STATE::lineage_length>("lineage_length", 52),
    pointer<&STATE::lineage>("lineage", 56),
};

// The older state has no lineage_name, so the two fields after it sit four bytes lower:
// lineage_length moves from 52 to 48 and lineage from 56 to 52. The tables differ in the middle
// and not just at the end, so each is written out in full. Reading an older image with the newer
// table would take the lineage length for the lineage name.
constexpr Field<STATE> kStateOldFields[] = {
    bytes<&STATE::tag>("tag", 0),
    i32<&STATE::state_id>("state_id", 4),
    text<&STATE::owner>("owner", 8),
    i32<&STATE::creation_time>("creation_time", 40),
    i32<&STATE::closing_time>("closing_time", 44),
    i32<&STATE::lineage_length>("lineage_length", 48),
    pointer<&STATE::lineage>("lineage", 52),
};

// The slots of a version's own name and owner (64 and 32 bytes) have the same widths as those of
// its parent, at 4 and 68 against 176 and 240. Keep the pairs equal in width, or a name that fits
// a version would no longer fit as the parent name of its child.
constexpr Field<VERSION> kVersionFields[] = {
    bytes<&VERSION::tag>("tag", 0),
    text<&VERSION::name>("name", 4),
    text<&VERSION::owner>("owner", 68),
    i32<&VERSION::version_id>("version_id", 100),
    i32<&VERSION::access>("access", 104),
    i32<&VERSION::state_id>("state_id", 108),
    text<&VERSION::description>("description", 112),
    text<&VERSION::parent_name>("parent_name", 176),
    text<&VERSION::parent_owner>("parent_owner", 240),
    i32<&VERSION::parent_id>("parent_id", 272),
    i32<&VERSION::creation_time>("creation_time", 276),
};

// The log file's leading word travels as 0; the receiver keeps its own word,
// which the log-file helpers use as their "LoG" tag.
constexpr Field<LOGFILE> kLogfileFields[] = {
    kept<&LOGFILE::tag>("leading_word", 0, true),
    text<&LOGFILE::name>("name", 4),
    text<&LOGFILE::target_table>("target_table", 230),
    text<&LOGFILE::spatial_column>("spatial_column", 456),
    i32<&LOGFILE::registration_id>("registration_id", 488),
    i32<&LOGFILE::logfile_id>("logfile_id", 492),
    i32<&LOGFILE::data_id>("data_id", 496),
    i32<&LOGFILE::flags>("flags", 500),
    i32<&LOGFILE::session_tag>("session_tag", 504),
    i32<&LOGFILE::layer_id>("layer_id", 508),
    {"registration", 512, 536, FieldKind::Record,
     [](const LOGFILE& r, uint8_t* p) { encode(kRegistration, r.registration, p); },
     [](const uint8_t* p, LOGFILE& r) { decode(kRegistration, p, r.registration); }},
};

// This record has no leading word: the user name starts at byte 0. The area takes 32 bytes from
// 40, four doubles on a multiple of eight, and ends the image at 72.
constexpr Field<VK_LAYER_LOCKS> kLayerLocksFields[] = {
    text<&VK_LAYER_LOCKS::user>("user", 0),
    i32<&VK_LAYER_LOCKS::lock_type>("lock_type", 36),
    envelope<&VK_LAYER_LOCKS::area>("area", 40),
};

// The first 40 bytes are arranged as in a layer lock, with the user at 0 and a four-byte integer
// at 36, but no area follows.
constexpr Field<VK_TABLE_LOCK> kTableLockFields[] = {
    text<&VK_TABLE_LOCK::user>("user", 0),
    i32<&VK_TABLE_LOCK::lock_mode>("lock_mode", 36),
};

// Unlike in a layer lock, lock_type is a two-byte integer here. It ends at 54, and two bytes of
// fill complete the 56 bytes of the image. Reading it as four bytes would pull that fill into the
// value.
constexpr Field<VK_OBJECT_LOCK> kObjectLockFields[] = {
    leading<&VK_OBJECT_LOCK::leading_word>("leading_word", 0),
    i32<&VK_OBJECT_LOCK::pid>("pid", 4),
    text<&VK_OBJECT_LOCK::owner>("owner", 8),
    i32<&VK_OBJECT_LOCK::object_id>("object_id", 40),
    i32<&VK_OBJECT_LOCK::object_type>("object_type", 44),
    i32<&VK_OBJECT_LOCK::application>("application", 48),
    i16<&VK_OBJECT_LOCK::lock_type>("lock_type", 52),
};

// --- statistics -----------------------------------------------------------

constexpr Field<LAYER_STATS> kLayerStatsFields[] = {
    i32<&LAYER_STATS::layer_id>("layer_id", 0),
    i32<&LAYER_STATS::nil_count>("nil_count", 4),
    i32<&LAYER_STATS::point_count>("point_count", 8),
    i32<&LAYER_STATS::multipoint_count>("multipoint_count", 12),
    i32<&LAYER_STATS::line_count>("line_count", 16),
    i32<&LAYER_STATS::multiline_count>("multiline_count", 20),
    i32<&LAYER_STATS::simple_line_count>("simple_line_count", 24),
    i32<&LAYER_STATS::multi_simple_line_count>("multi_simple_line_count", 28),
    i32<&LAYER_STATS::area_count>("area_count", 32),
    i32<&LAYER_STATS::multiarea_count>("multiarea_count", 36),
    i32<&LAYER_STATS::total_count>("total_count", 40),
    envelope<&LAYER_STATS::extent>("extent", 48),
    i32<&LAYER_STATS::last_modified>("last_modified", 80),
    i32<&LAYER_STATS::min_fid>("min_fid", 84),
    i32<&LAYER_STATS::max_fid>("max_fid", 88),
    i32<&LAYER_STATS::min_points>("min_points", 92),
    i32<&LAYER_STATS::max_points>("max_points", 96),
    f64<&LAYER_STATS::min_area>("min_area", 104),
    f64<&LAYER_STATS::max_area>("max_area", 112),
    f64<&LAYER_STATS::min_length>("min_length", 120),
    f64<&LAYER_STATS::max_length>("max_length", 128),
    f64<&LAYER_STATS::mean_points>("mean_points", 136),
    f64<&LAYER_STATS::mean_area>("mean_area", 144),
    f64<&LAYER_STATS::mean_length>("mean_length", 152),
};

// The array is spread over eight entries, one for each index, because i32_at takes the index as a
// template argument. The labels count from 1 and the indexes from 0: index 7 is labelled
// group_count_8 and sits at 8 + 7 * 4 = 36.
constexpr Field<VK_GRID_STATS> kGridStatsFields[] = {
    i32<&VK_GRID_STATS::features>("features", 0),
    i32<&VK_GRID_STATS::index_records>("index_records", 4),
    i32_at<&VK_GRID_STATS::group_counts, 0>("group_count_1", 8),
    i32_at<&VK_GRID_STATS::group_counts, 1>("group_count_2", 12),
    i32_at<&VK_GRID_STATS::group_counts, 2>("group_count_3", 16),
    i32_at<&VK_GRID_STATS::group_counts, 3>("group_count_4", 20),
    i32_at<&VK_GRID_STATS::group_counts, 4>("group_count_5", 24),
    i32_at<&VK_GRID_STATS::group_counts, 5>("group_count_6", 28),
    i32_at<&VK_GRID_STATS::group_counts, 6>("group_count_7", 32),
    i32_at<&VK_GRID_STATS::group_counts, 7>("group_count_8", 36),
    i32<&VK_GRID_STATS::max_features_per_cell>("max_features_per_cell", 40),
    i32<&VK_GRID_STATS::grid_cells>("grid_cells", 44),
    i32<&VK_GRID_STATS::features_inside>("features_inside", 48),
};

// The three levels travel whatever the number in use.
template <size_t L>
constexpr Field<S_INDEX_STATS> grid_level(const char* name, uint32_t offset) {
  // The level is a template argument, so both lambdas can use it without capturing anything. They
  // name kGridStats, which is defined further down, but touch it only when a record is encoded or
  // decoded. The width of 52 has to stay equal to the image size of kGridStats.
  return {name,
          offset,
          52,
          FieldKind::Record,
          [](const S_INDEX_STATS& r, uint8_t* p) { encode(kGridStats, r.levels[L], p); },
          [](const uint8_t* p, S_INDEX_STATS& r) { decode(kGridStats, p, r.levels[L]); }};
}

// The levels follow each other in steps of 52 bytes, the size of one grid record: 264, 316, 368,
// with the end at 420. All three slots are present even if num_levels is smaller, so a reader must
// use num_levels to tell which of them count.
constexpr Field<S_INDEX_STATS> kSIndexStatsFields[] = {
    text<&S_INDEX_STATS::table>("table", 0),
    text<&S_INDEX_STATS::column>("column", 226),
    i32<&S_INDEX_STATS::num_levels>("num_levels", 260),
    grid_level<0>("level_1", 264),
    grid_level<1>("level_2", 316),
    grid_level<2>("level_3", 368),
};

}  // namespace

// Each layout joins a label, the image size in bytes and its field table. The size is given by
// hand and includes fill at the end, so it can be larger than the end of the last field: here 128
// against 124. Adding or moving a field means checking it again.
const Layout<FgCoordRef> kCoordRef{"COORDREF", 128, kCoordRefFields};
const Layout<FgCoordRef> kCoordRefOld{"COORDREF (older)", 120, kCoordRefOldFields};
// The label is FEATURE although the record type is FgShape. The envelope takes only 16 bytes here
// (20 to 36), against 32 in the layer and raster band records. Bytes 18-19, 52-55 and 90-91 are
// fill that puts the following fields on their alignment.
const Layout<FgShape> kShape{"FEATURE", 96, kShapeFields};
const Layout<LAYER> kLayer{"LAYER", 456, kLayerFields};
const Layout<LAYER> kLayerOld{"LAYER (older)", 448, kLayerOldFields};
// The log file table above already uses this layout, which works because it is declared before
// that point. The size of 536 is repeated there as the width of the nested record, so the two have
// to change together.
const Layout<REGISTRATION> kRegistration{"REGISTRATION", 536, kRegistrationFields};
const Layout<METADATA> kMetadata{"METADATA", 624, kMetadataFields};
// The 32 bytes of the absent object database account for the whole difference: 624 - 32 = 592.
const Layout<METADATA> kMetadataOld{"METADATA (older)", 592, kMetadataOldFields};
const Layout<VK_SPATIALREF> kSpatialRef{"VK_SPATIALREF", 336, kSpatialRefFields};
const Layout<LOCATOR> kLocator{"LOCATOR", 184, kLocatorFields};
const Layout<COLUMN_DEF> kColumnDef{"COLUMN_DEF", 52, kColumnDefFields};
const Layout<COLUMN_DEF> kColumnDefOld{"COLUMN_DEF (older)", 48, kColumnDefOldFields};
const Layout<RELEASE> kRelease{"RELEASE", 112, kReleaseFields};
const Layout<RELEASE> kReleaseOld{"RELEASE (older)", 80, kReleaseOldFields};
// Bytes 504-507 have no entry, and the relation slot at 508 closes the image at 512.
const Layout<VK_FILTER> kFilter{"VK_FILTER", 512, kFilterFields};
const Layout<RASTERCOLUMN> kRasterColumn{"RASTERCOLUMN", 384, kRasterColumnFields};
// The statistics and colour map slots are left untouched when writing and set to null when
// reading, since an address from a peer means nothing in this process. The update mask is written
// out, yet a reader always gets 0. Bytes 176-179 have no entry.
const Layout<RASTERBAND> kRasterBand{"RASTERBAND", 184, kRasterBandFields};
const Layout<RASTER> kRaster{"RASTER", 76, kRasterFields};
const Layout<RASTERATTR> kRasterAttr{"RASTERATTR", 160, kRasterAttrFields};
const Layout<RASCONSTRAINT> kRasConstraint{"RASCONSTRAINT", 40, kRasConstraintFields};
const Layout<STATE> kState{"STATE", 60, kStateFields};
const Layout<STATE> kStateOld{"STATE (older)", 56, kStateOldFields};
const Layout<VERSION> kVersion{"VERSION", 280, kVersionFields};
// The size is the start of the nested registration plus its image: 512 + 536 = 1048.
const Layout<LOGFILE> kLogfile{"LOGFILE", 1048, kLogfileFields};
const Layout<VK_LAYER_LOCKS> kLayerLocks{"VK_LAYER_LOCKS", 72, kLayerLocksFields};
const Layout<VK_TABLE_LOCK> kTableLock{"VK_TABLE_LOCK", 40, kTableLockFields};
const Layout<VK_OBJECT_LOCK> kObjectLock{"VK_OBJECT_LOCK", 56, kObjectLockFields};
const Layout<POINT3D> kPoint3D{"POINT3D", 12, kPoint3DFields};
const Layout<VK_DATE> kDate{"VK_DATE", 36, kDateFields};
// Two holes keep the doubles on multiples of eight: bytes 44-47 ahead of the extent at 48, and
// 100-103 ahead of min_area at 104.
const Layout<LAYER_STATS> kLayerStats{"LAYER_STATS", 160, kLayerStatsFields};
// Thirteen integers make 13 * 4 = 52 bytes. A change moves the second and third level of the index
// statistics and alters their total size.
const Layout<VK_GRID_STATS> kGridStats{"VK_GRID_STATS", 52, kGridStatsFields};
// The total is 264 bytes ahead of the levels plus 3 * 52 for the levels, which gives 420.
const Layout<S_INDEX_STATS> kSIndexStats{"S_INDEX_STATS", 420, kSIndexStatsFields};

}  // namespace vak::records
