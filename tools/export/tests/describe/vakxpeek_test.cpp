// The inspection program on files made by the library's writer: its output
// against golden files kept beside this test (byte for byte), exit codes,
// and the printers' edge cases in process.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "export/statistics.h"
#include "export/vaklist.h"
#include "failing_stdin.h"
#include "vakx21_fixture.h"
#include "writer_support.h"

namespace {

using xtest::Bytes;
using xtest::def;
using xtest::hex;
using xtest::Writer;

struct RunResult {
  // Stays -1 when the program could not be started or was ended by a signal, so no expected exit
  // code matches it.
  int status = -1;
  std::string out;
};

// Runs the program in `dir` with a fixed time zone and locale; no instance
// is reachable ("local" answers at once).
RunResult run(const std::string& dir, const std::string& args, const std::string& env = "VAKSERVER=local") {
  // The shell parses this line, so args may hold redirections, and env may hold several
  // assignments or even a wrapping command that receives the program path and args as its own
  // arguments. Only standard output is captured: a message has to be printed there for a test to
  // find it in out.
  const std::string cmd = "cd '" + dir + "' && env TZ=UTC LC_ALL=C " + env + " '" VAKXPEEK_PATH "' " + args;
  RunResult r;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // The output is read to its end before pclose waits; a program still writing into a full pipe
  // would otherwise not finish. pclose returns a wait status, not an exit code, hence the macros.
  const int w = pclose(p);
  r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
  return r;
}

std::string golden_path(const std::string& name) { return std::string(VAKXPEEK_GOLDEN_DIR) + "/" + name; }

// Compares with the golden file; VAK_UPDATE_GOLDEN=1 rewrites it instead.
void expect_golden(const std::string& name, const std::string& got) {
  // In update mode the function returns without comparing, so such a run proves nothing about the
  // output. A value that does not begin with 1 leaves the comparison on.
  if (const char* u = std::getenv("VAK_UPDATE_GOLDEN"); u != nullptr && u[0] == '1') {
    std::ofstream(golden_path(name), std::ios::binary) << got;
    return;
  }
  std::ifstream in(golden_path(name), std::ios::binary);
  // A fatal failure here leaves only this helper; the calling test goes on to its next step.
  ASSERT_TRUE(in.good()) << name;
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got, want.str()) << name;
}

// A compressed feature from system-unit points.
struct Feature {
  // Zeroed memory gives the allocator and the compressor empty fields to start from. The
  // destructor releases the buffers inside the structure first and the structure itself after
  // them.
  COMPRESSED_FEATURE* f = static_cast<COMPRESSED_FEATURE*>(std::calloc(1, sizeof(COMPRESSED_FEATURE)));
  Feature(int32_t fid, int16_t entity, const std::vector<POINT>& points) {
    EXPECT_EQ(VKS_comp_feature_alloc(f, static_cast<int32_t>(points.size()), 0, 1), 0);
    f->shape.fid = fid;
    f->shape.entity = entity;
    f->shape.num_points = static_cast<int32_t>(points.size());
    for (size_t i = 0; i < points.size(); ++i) f->shape.points[i] = points[i];
    // Compression reads the points and the header fields, so it runs after all of them are set.
    EXPECT_EQ(VKS_feature_compress(f, 0), 0);
  }
  ~Feature() {
    VKS_comp_feature_free(f);
    std::free(f);
  }
};

// Builds a reference whose caller must release it with FgCoordRefFree. The derived fields follow
// from units: 1000 units give a rounding step of 0.001 and a half step of 0.0005. Z and measures
// keep offset 0 and scale 1.
FgCoordRef* make_coordref(double x0, double y0, double units) {
  FgCoordRef* cr = nullptr;
  EXPECT_EQ(FgCoordRefCreate(&cr), 0);
  cr->falsex = x0;
  cr->falsey = y0;
  cr->xyunits = units;
  cr->xyround = 1.0 / units;
  cr->xyhalf = 0.5 / units;
  cr->falsez = cr->falsem = 0.0;
  cr->zunits = cr->munits = 1.0;
  cr->zround = cr->mround = 1.0;
  cr->zhalf = cr->mhalf = 0.5;
  return cr;
}

LAYER make_layer(const char* table, int32_t flags) {
  // Value initialization zeroes every field not set below, so the output cannot depend on stray
  // memory. The table name is copied without a length check and must fit its field.
  LAYER l{};
  l.layer_id = 4;
  std::strcpy(l.description, "parcels and wells");
  l.grid_size_1 = 1000.0;
  l.extent = VK_ENVELOPE{-400.0, -400.0, 100.0, 100.0};
  l.layer_flags = flags;
  std::strcpy(l.database_name, "gis");
  std::strcpy(l.table_name, table);
  std::strcpy(l.table_owner, "ann");
  std::strcpy(l.spatial_column, "SHAPE");
  l.creation_date = 1600000000;
  l.privileges = 2 | 8;
  std::strcpy(l.config_keyword, "DEFAULTS");
  l.optimal_array_size = 100;
  l.minimum_id = 1;
  return l;
}

// 8.1.2 vector file: two points, one area, one NULL shape; every attribute
// type, blobs of 3 printable, 100 printable and 5 binary bytes.
void write_vector812(const std::string& name, bool cut_last_record = false) {
  Writer w(name, 0, hex("'VAKX' 08 01 02 0a 'S' 00 01 01 00 00 00 00 00000000"));
  // With 1000000 units per plane unit, a 32-bit system coordinate reaches about 2147 plane units
  // from the origin at -400. The largest one used below, 410 * 1000000 = 410000000, fits well.
  FgCoordRef* cr = make_coordref(-400.0, -400.0, 1000000.0);
  cr->srid = 26917;
  LAYER layer = make_layer("parcels", 0x2 | 0x10);
  // The arguments after the name are type, size, decimals, nulls allowed and row id type. The
  // order of this list is the order of the values and indicators in every record below.
  std::vector<COLUMN_DEF> defs = {def("ID", 2, 4, 0, 0, 1),    def("CODE", 1, 2, 0, 1, 3),
                                  def("RATIO", 3, 4, 0, 1, 3), def("AREA_M", 4, 15, 2, 1, 3),
                                  def("NAME", 5, 20, 0, 1, 3), def("NOTE", 6, 0, 0, 1, 3),
                                  def("SEEN", 7, 0, 0, 1, 3),  def("SHAPE", 8, 0, 0, 1, 3)};
  int16_t count = static_cast<int16_t>(defs.size());
  // Each section is announced by its tag, written just before its body: 16 for the coordinate
  // reference, 256 for the layer, 1 for the columns. 65536 has no body and ends the header, so the
  // records must follow it.
  ASSERT_EQ(VKX_write_tag(w.v, 16), 0);
  ASSERT_EQ(VKXVOL_coordref(w.v, cr), 1);
  ASSERT_EQ(VKX_write_tag(w.v, 256), 0);
  ASSERT_EQ(VKXVOL_layer(w.v, &layer), 1);
  ASSERT_EQ(VKX_write_tag(w.v, 1), 0);
  ASSERT_EQ(VKXVOL_column_defs(w.v, &count, &defs), 0);
  ASSERT_EQ(VKX_write_tag(w.v, 65536), 0);
  FgCoordRefFree(cr);

  // Plane (x, y) is system (x + 400, y + 400) * 1000000.
  const int32_t u = 1000000;
  // By the rule above, p1 lies at plane (0, 10), p2 at (1, 2), and the area is the closed ring
  // from (0, 0) to (4, 3), with area 12 and perimeter 14.
  Feature p1(11, 1, {{400 * u, 410 * u}});
  Feature p2(12, 1, {{401 * u, 402 * u}});
  Feature a(
      13, 8,
      {{400 * u, 400 * u}, {400 * u, 403 * u}, {404 * u, 403 * u}, {404 * u, 400 * u}, {400 * u, 400 * u}});
  int32_t id = 1;
  int16_t code = -3;
  float ratio = 0.25f;
  double area_m = 1234.5;
  char name_text[21] = "well one";
  char three[] = "abc";
  std::string hundred(100, 'x');
  for (size_t i = 0; i < hundred.size(); ++i) hundred[i] = static_cast<char>('a' + i % 26);
  // The zero byte and 0xfe are not printable, which leads the lister to its hexadecimal form.
  char binary[] = {0x00, 0x01, static_cast<char>(0xfe), 0x41, 0x7f};
  BLOB_DATA blob{3, three};
  VK_DATE day{5, 10, 8, 1, 0, 100, 6, 0, 0};
  // The array holds addresses, so the records below change a column by assigning to its variable;
  // columns not reassigned repeat their value. The last slot is null because the shape travels as
  // a separate argument.
  void* values[8] = {&id, &code, &ratio, &area_m, name_text, &blob, &day, nullptr};
  // Indicator 2 marks a value that is present, 1 a NULL.
  const int16_t all[8] = {2, 2, 2, 2, 2, 2, 2, 2};
  ASSERT_EQ(VKX_write_record(w.v, count, defs.data(), all, values, p1.f, nullptr), 0);
  id = 2;
  std::strcpy(name_text, "well two");
  blob = BLOB_DATA{100, hundred.data()};
  ASSERT_EQ(VKX_write_record(w.v, count, defs.data(), all, values, p2.f, nullptr), 0);
  id = 3;
  std::strcpy(name_text, "lot");
  blob = BLOB_DATA{5, binary};
  ASSERT_EQ(VKX_write_record(w.v, count, defs.data(), all, values, a.f, nullptr), 0);
  // Leaving this record out makes the file end exactly where record 4 would begin. The tests use
  // that both to damage record 3 and to find the boundary before record 4.
  if (!cut_last_record) {
    id = 4;
    // Only ID is present. The other slots still point at the values of record 3, but their
    // indicators make them NULL.
    const int16_t nulls[8] = {2, 1, 1, 1, 1, 1, 1, 1};
    ASSERT_EQ(VKX_write_record(w.v, count, defs.data(), nulls, values, nullptr, nullptr), 0);
  }
  ASSERT_EQ(w.finish(), 0);
}

// 3.0.2 file: a line layer with an inside-out envelope, two columns.
void write_file302(const std::string& name) {
  Writer w(name, 0, hex("'VAKX' 03 00 02 0a"));
  FgCoordRef* cr = make_coordref(0.0, 0.0, 1000.0);
  LAYER layer = make_layer("roads", 0x4);
  // The x range runs from 10 down to 5, so the minimum is above the maximum.
  layer.extent = VK_ENVELOPE{10.0, 0.0, 5.0, 1.0};
  std::vector<COLUMN_DEF> defs = {def("RID", 2, 4, 0, 0, 0), def("SHAPE", 8, 0, 0, 1, 0)};
  int16_t count = 2;
  // The 3.x header has no tags: its sections are known by position alone, the layer first, then
  // the coordinate reference, then the columns.
  ASSERT_EQ(VKXVOL_layer_old(w.v, &layer), 1);
  ASSERT_EQ(VKXVOL_coordref_old(w.v, cr), 1);
  ASSERT_EQ(VKXVOL_column_defs(w.v, &count, &defs), 0);
  FgCoordRefFree(cr);
  // At 1000 units per plane unit the line runs (0, 0), (3, 4), (3, 10), with a length of 5 + 6 =
  // 11.
  Feature line(21, 4, {{0, 0}, {3000, 4000}, {3000, 10000}});
  int32_t rid = 7;
  void* values[2] = {&rid, nullptr};
  const int16_t all[2] = {2, 2};
  ASSERT_EQ(VKX_write_record(w.v, count, defs.data(), all, values, line.f, nullptr), 0);
  ASSERT_EQ(w.finish(), 0);
}

RASTERBAND make_band(int32_t sequence) {
  RASTERBAND b{};
  b.rasterband_id = 100 + sequence;
  b.sequence = sequence;
  b.band_flags = (3 << 16) | 0x4000 | 2;  // max level 3, skip level one, bilinear
  b.band_types = (64 << 16) | (1 << 10);  // 8 bits unsigned, LZ77
  // A band of 24 x 8 pixels in blocks of 8 x 8 needs 3 blocks in 1 row, which is why the rasters
  // below list three tile sizes for each band.
  b.width = 24;
  b.height = 8;
  b.block_width = 8;
  b.block_height = 8;
  b.extent = VK_ENVELOPE{0.0, 0.0, 24.0, 8.0};
  b.block_origin_x = 0.0;
  // The block origin is the upper left corner, so its y is the top of the extent, 8, and not 0.
  b.block_origin_y = 8.0;
  b.creation_date = 1600000000;
  b.last_modified = 1600000100;
  b.raster_id = 5;
  b.rastercolumn_id = 2;
  return b;
}

VKX_RASTER_VALUE make_raster(int32_t id, std::vector<RASTERBAND> bands, std::vector<size_t> tile_sizes) {
  VKX_RASTER_VALUE r;
  r.raster_id = id;
  std::snprintf(r.description, sizeof r.description, "scan %d", id);
  // The division comes before bands is moved from, since its size is needed here. bands must not
  // be empty, and the tile count should be a multiple of the band count: 9 sizes for 3 bands give
  // 3 tiles per row.
  r.tiles_per_row = static_cast<int32_t>(tile_sizes.size() / bands.size());
  r.tile_rows = 1;
  r.bands = std::move(bands);
  // Every tile is filled with its own number, starting at 1, so two tiles of the same size still
  // differ in content. A size of 0 gives an empty tile.
  for (size_t i = 0; i < tile_sizes.size(); ++i)
    r.tiles.emplace_back(tile_sizes[i], static_cast<unsigned char>(i + 1));
  return r;
}

// 8.1.0 raster file: a raster column, columns ID and IMAGE; a raster of
// three bands (the second created later, the third modified later), a NULL
// raster and a raster of one band.
void write_raster810(const std::string& name) {
  Writer w(name, 0, hex("'VAKX' 08 01 00 0a 'S' 00000000000000 00000000"));
  FgCoordRef* cr = make_coordref(0.0, 0.0, 1000.0);
  RASTERCOLUMN rc{};
  rc.rastercolumn_id = 2;
  std::strcpy(rc.description, "aerial scans");
  std::strcpy(rc.database_name, "gis");
  std::strcpy(rc.table_owner, "ann");
  std::strcpy(rc.table_name, "scans");
  std::strcpy(rc.raster_column, "IMAGE");
  rc.minimum_raster_id = 1;
  rc.rastercolumn_mask = 0x12;
  rc.creation_date = 1600000000;
  rc.privileges = 2;
  std::strcpy(rc.config_keyword, "RASTER");
  std::vector<COLUMN_DEF> defs = {def("ID", 2, 4, 0, 0, 3), def("IMAGE", 9, 0, 0, 1, 3)};
  int16_t count = 2;
  // The helper's fatal assertions return only from the helper; this wrapper stops here as well,
  // before records are written behind a broken header.
  ASSERT_NO_FATAL_FAILURE(write_raster_head(w, cr, rc, count, defs));
  RASTERBAND second = make_band(2), third = make_band(3);
  // The second band is created 86400 seconds, one day, after the others; the third is modified 100
  // seconds after them.
  second.creation_date = 1600086400;
  third.last_modified = 1600000200;
  const VKX_RASTER_VALUE three =
      make_raster(5, {make_band(1), second, third}, {10, 30, 20, 1, 2, 3, 4, 5, 6});
  // The sizes cover a tile larger than the 64 bytes of a raw 8 x 8 block of 8-bit pixels, an empty
  // tile and a tile of one byte.
  const VKX_RASTER_VALUE one = make_raster(6, {make_band(1)}, {72, 0, 1});
  const struct {
    int32_t id;
    int16_t indicator;
    const VKX_RASTER_VALUE* value;
  } kRows[] = {{1, 2, &three}, {2, 1, &three}, {3, 2, &one}};
  for (const auto& row : kRows) {
    int32_t id = row.id;
    void* values[2] = {&id, nullptr};
    const int16_t ind[2] = {2, row.indicator};
    ASSERT_EQ(VKX_write_record(w.v, 2, defs.data(), ind, values, nullptr, row.value), 0);
  }
  ASSERT_EQ(w.finish(), 0);
}

TEST(Vakxpeek, Raster810Golden) {
  xtest::TempDir dir;
  write_raster810(dir.file("scans.vkx"));
  // The program runs inside the directory and gets a bare file name, so the changing temporary
  // path stays out of the command line and the golden text.
  const RunResult r = run(dir.file(""), "-o list -s -a -f scans.vkx");
  EXPECT_EQ(r.status, 0);
  expect_golden("raster810_list_sa.txt", r.out);
}

TEST(Vakxpeek, Vector812Golden) {
  xtest::TempDir dir;
  write_vector812(dir.file("parcels.vkx"));
  // Without -o the program describes the file. The runs below also check the short form of an
  // operation and options placed after the file name.
  RunResult r = run(dir.file(""), "-f parcels.vkx");
  EXPECT_EQ(r.status, 0);
  expect_golden("vector812_describe.txt", r.out);
  r = run(dir.file(""), "-o s -f parcels.vkx");
  EXPECT_EQ(r.status, 0);
  expect_golden("vector812_stats.txt", r.out);
  r = run(dir.file(""), "-o list -f parcels.vkx -s -a");
  EXPECT_EQ(r.status, 0);
  expect_golden("vector812_list_sa.txt", r.out);
}

TEST(Vakxpeek, Version302AndStandardInput) {
  xtest::TempDir dir;
  write_file302(dir.file("roads.000"));
  RunResult r = run(dir.file(""), "-o list -s -a -f roads.000");
  EXPECT_EQ(r.status, 0);
  expect_golden("file302_list_sa.txt", r.out);
  // The same bytes now arrive through the shell's redirection, with "-" as the file name; this run
  // has its own golden file.
  r = run(dir.file(""), "-o list -s -a -f - < roads.000");
  EXPECT_EQ(r.status, 0);
  expect_golden("file302_stdin.txt", r.out);
}

TEST(Vakxpeek, CommandLineAndExitCodes) {
  xtest::TempDir dir;
  write_vector812(dir.file("parcels.vkx"));
  write_vector812(dir.file("cut.vkx"), true);
  {  // a file cut inside its last record
    std::vector<char> bytes;
    std::ifstream in(dir.file("cut.vkx"), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    in.close();
    // The file was written without record 4, so the 7 bytes come off the end of record 3, the
    // area. Records 1 and 2 stay whole, and the checks below rely on that.
    std::ofstream(dir.file("cut.vkx"), std::ios::binary | std::ios::trunc)
        .write(bytes.data(), bytes.size() - 7);
  }
  {  // a file cut inside its header
    std::vector<char> bytes;
    std::ifstream in(dir.file("parcels.vkx"), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    // The first 40 bytes hold the 20-byte volume header, the 4-byte tag of the coordinate
    // reference and 16 bytes of its body.
    std::ofstream(dir.file("cut_header.vkx"), std::ios::binary | std::ios::trunc).write(bytes.data(), 40);
  }
  xtest::write_file(dir.file("plain.txt"),
                    Bytes{'h', 'e', 'l', 'l', 'o', '\n', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // A version 2.1.1 header followed by four zero bytes and nothing more: it is accepted as an
  // export file, and the reading then fails.
  xtest::write_file(dir.file("old.vkx"), hex("'VAKX' 02 01 01 0a 00000000"));
  // The header of a multi-volume file's second volume.
  xtest::write_file(dir.file("later.vkx"), hex("'VAKX' 08 01 02 0a 'V' 00 00 00 00 00 00 00 00000001"));
  // The output must hold contains and must not hold lacks; a null lacks skips the second check.
  // Operations are tried as a single letter, with a capital and with a trailing s. Plain list
  // prints no features, while -s adds them without the attributes.
  const struct {
    const char* args;
    int status;
    const char* contains;
    const char* lacks;
  } kCases[] = {
      {"", 1, "vakxpeek  -h \n", "Operation: "},
      {"-a -a -a -a -a -a -a", 1, "vakxpeek  -o list", "Operation: "},
      {"-h", 0, "\nOperation: \n", nullptr},  // asked for, as --help: no failure
      {"--help", 0, "fields of the geometry definition including the point values.\n", nullptr},
      {"-a", 1, "Error, -f option missing.\n", "Operation: "},
      {"-f missing", 1, "Export file missing or missing.VKX does not exist. \n", "vakxpeek error"},
      {"-f plain.txt", 1, "Invalid export file \"plain.txt\". \n", "vakxpeek error"},
      {"-o describes -f parcels.vkx", 0, "VAK Attribute Columns: 8 \n", "Spatial Column Statistics"},
      {"-o Stats -f parcels.vkx", 0, "VAK Attribute Columns: 8 \n", "Spatial Column Statistics"},
      {"-o l -f parcels.vkx", 0, "Spatial Column Statistics", "Feature Record"},
      {"-o d -s -f parcels.vkx", 0, "Feature Record:       1 \n", "Attribute Record"},
      {"-o stats -f cut.vkx", 1, "vakxpeek error (", nullptr},
      // A cut file names itself and the record (or its header).
      {"-o stats -f cut.vkx", 1, "\nRecord 3 of \"cut.vkx\" is cut short or damaged", nullptr},
      {"-o describe -f cut_header.vkx", 1, "\nThe header of \"cut_header.vkx\" is cut short or damaged",
       "Dataset:"},
      {"-f old.vkx", 1, "vakxpeek error (-1) \n", "Dataset:"},
      {"-f later.vkx", 1,
       "later.vkx\" is a later volume of a multi-volume export file: the file is read from its first "
       "volume\n",
       "does not exist"},
      {"-o stats -f", 1, "option requires an argument -- f", nullptr},
  };
  for (const auto& c : kCases) {
    // Each case is a new process, and the checks do not stop the loop, so one failure still lets
    // the other cases run.
    const RunResult r = run(dir.file(""), c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.contains), std::string::npos) << c.args << "\n" << r.out;
    if (c.lacks != nullptr) {
      EXPECT_EQ(r.out.find(c.lacks), std::string::npos) << c.args << "\n" << r.out;
    }
  }
  // The cut file still reports what was read before the failure.
  const RunResult cut = run(dir.file(""), "-o stats -f cut.vkx");
  EXPECT_NE(cut.out.find("read record error"), std::string::npos) << cut.out;
  // Both counted points are records 1 and 2; the area in the damaged record 3 never enters the
  // statistics.
  EXPECT_NE(cut.out.find("Total Point Features:\t\t         2 \n"), std::string::npos) << cut.out;
}

// A describe run never asks an instance: a listener on a free port that
// VAKSERVER and VAKINSTANCE point at sees no connection.
TEST(Vakxpeek, DescribeMakesNoConnection) {
  xtest::TempDir dir;
  write_vector812(dir.file("parcels.vkx"));
  // Close-on-exec keeps the listener out of the program started by run.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 from the initialization, so the kernel picks a free one; getsockname below
  // reads it back for the environment.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The kernel completes connections into the backlog without an accept call. A connection made
  // and dropped during the run would therefore still be waiting when the test looks for it
  // afterwards.
  ASSERT_EQ(::listen(fd, 8), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  // This replaces the default VAKSERVER=local, with which an attempt to connect would not reach
  // the listener.
  const std::string env = "VAKSERVER=127.0.0.1 VAKINSTANCE=port:" + std::to_string(ntohs(a.sin_port));
  const RunResult r = run(dir.file(""), "-o list -s -a -f parcels.vkx", env);
  EXPECT_EQ(r.status, 0) << r.out;
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  // The socket no longer blocks, so an empty queue makes accept fail at once instead of hanging
  // the test.
  EXPECT_LT(::accept(fd, nullptr, nullptr), 0) << "the run connected";
  ::close(fd);
}

// A file that cannot be opened gives an empty vector and no error, so callers have to check the
// size themselves.
std::vector<char> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// A read error is never the end of the data: standard input that fails with
// EIO at a record boundary (where it once passed for the clean end, the
// statistics printed as complete and exit 0) or inside a record fails the
// run with a line naming the input and the error, for the 8.x reader and
// the 2.1 reader alike.
TEST(Vakxpeek, ReadErrorsAreNeverTheEnd) {
  xtest::TempDir dir;
  write_vector812(dir.file("full.vkx"));
  write_vector812(dir.file("three.vkx"), true);
  const std::vector<char> v812 = file_bytes(dir.file("full.vkx"));
  // The two files are equal up to the end of record 3, so the size of the shorter one is the
  // offset of record 4 in the longer one. This needs the writer to add nothing after the last
  // record.
  const size_t v812_boundary = file_bytes(dir.file("three.vkx")).size();  // before record 4
  const xtest::Bytes b21 = xtest21::hand_assembled();
  const std::vector<char> v21(b21.begin(), b21.end());
  // Record 3 of the 2.1 fixture: a polygon of 5 points, 0x5dc annotation.
  const char third[] = {0, 0, 0, 5, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 5, static_cast<char>(0xdc)};
  // A pattern that is not found gives the end of the data, an offset equal to the size, which the
  // assertion below rejects.
  const size_t v21_boundary =
      static_cast<size_t>(std::search(v21.begin(), v21.end(), third, third + sizeof third) - v21.begin());
  ASSERT_LT(v21_boundary, v21.size());
  ASSERT_LT(v812_boundary, v812.size());
  const struct {
    const char* what;
    const std::vector<char>* bytes;
    size_t cut;
  } kCases[] = {
      {"8.1.2 at a record boundary", &v812, v812_boundary},
      {"8.1.2 inside a record", &v812, v812_boundary + 6},
      {"2.1.1 at a record boundary", &v21, v21_boundary},
      {"2.1.1 inside a record", &v21, v21_boundary + 10},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::vector<char> given(c.bytes->begin(), c.bytes->begin() + static_cast<std::ptrdiff_t>(c.cut));
    // Unlike run, this helper collects standard output and standard error together.
    const xtest::FailingRun r = xtest::run_with_failing_stdin(
        "env TZ=UTC LC_ALL=C VAKSERVER=local '" VAKXPEEK_PATH "' -o stats -f -", given);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Read error in standard input"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Input/output error"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("vakxpeek error (-79)"), std::string::npos) << r.out;
  }
}

// A column list whose value buffers would be gigabytes is refused as an
// invalid file before anything is allocated: under a 512 MB address-space
// limit the run still ends with the refusal, not with a failed allocation.
// The run is bounded to 512 MB of address space, so that a reader that
// allocated what the file declares would fail; under AddressSanitizer, whose
// shadow memory alone takes terabytes of address space, it runs unbounded and
// the refusal is still checked.
#if defined(__SANITIZE_ADDRESS__)
constexpr const char* kMemoryBound = "VAKSERVER=local";
#else
// ulimit counts in kilobytes: 524288 of them are 512 MB. run appends the program path and its
// arguments, which the inner shell sees as $0 and $@; exec then replaces that shell, so the limit
// and the exit status are the program's own.
constexpr const char* kMemoryBound = "VAKSERVER=local sh -c 'ulimit -v 524288; exec \"$0\" \"$@\"'";
#endif

TEST(Vakxpeek, HugeDeclaredWidthsAreRefusedBeforeAllocating) {
  xtest::TempDir dir;
  const std::string corpus = std::string(VAKXPEEK_GOLDEN_DIR) + "/../../fuzz/corpus/";
  // The 2.1 corpus holds the bytes behind the 8-byte volume header.
  const struct {
    const char* file;
    bool v21;
  } kCases[] = {{"xfile_reader/v812_wide_strings", false},
                {"xfile_reader/v812_wide_record", false},
                {"vakx21_reader/wide_strings", true},
                {"vakx21_reader/wide_record", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    std::vector<char> bytes = file_bytes(corpus + c.file);
    // Without this check a missing corpus file would test an empty export file instead of a wide
    // one.
    ASSERT_FALSE(bytes.empty());
    // The header put in front is the magic, version 2.1.1 and the byte 10.
    if (c.v21) bytes.insert(bytes.begin(), {'V', 'A', 'K', 'X', 2, 1, 1, 10});
    std::ofstream(dir.file("wide.vkx"), std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const RunResult r = run(dir.file(""), "-o stats -f wide.vkx", kMemoryBound);
    EXPECT_EQ(r.status, 1) << r.out;
    // The exit status alone would not tell the refusal from another failure, so the code is
    // checked too.
    EXPECT_NE(r.out.find("(-156)"), std::string::npos) << r.out;
  }
}

// Printers' edge cases, in process.
std::string printed(const std::function<void()>& print) {
  FILE* fp = std::tmpfile();
  vaklist_set_output(fp);
  print();
  vaklist_set_output(nullptr);
  std::fflush(fp);
  std::rewind(fp);
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) s.append(buf, n);
  std::fclose(fp);
  return s;
}

TEST(Vaklist, EdgeCases) {
  EXPECT_EQ(printed([] { vaklist_columns(0, nullptr); }), "VAK Attribute Columns: 0 \n");
  char three[] = "abc";
  std::string hundred(100, 'q');
  char binary[] = {0x00, 0x1f, static_cast<char>(0xa0)};
  BLOB_DATA b3{3, three}, b100{100, hundred.data()}, bbin{3, binary};
  // The brackets give the bytes shown and the bytes held. At most 80 characters of text appear,
  // followed by dots when more remain: 100 bytes print as 80/100. One unprintable byte turns the
  // whole value into hexadecimal, two digits a byte, so 00 1f a0 becomes 001FA0.
  EXPECT_EQ(printed([&] { vaklist_value(6, &b3); }), "size [3/3]\nabc\n");
  EXPECT_EQ(printed([&] { vaklist_value(6, &b100); }), "size [80/100]\n" + std::string(80, 'q') + "...\n");
  EXPECT_EQ(printed([&] { vaklist_value(6, &bbin); }), "size [3/3]\n001FA0\n");
  const COLUMN_DEF col = def("N", 2, 4, 0, 1, 0);
  int32_t v = 5;
  void* values[1] = {&v};
  const int16_t null_ind[1] = {1};
  // The variable holds 5, but the indicator decides and NULL is printed.
  EXPECT_EQ(printed([&] { vaklist_values(1, &col, values, null_ind); }), "N                   = NULL\n");

  LAYER_STATS s{};
  s.point_count = 2;
  s.area_count = 1;
  s.total_count = 3;
  s.extent = VK_ENVELOPE{0, 0, 4, 10};
  const std::string report = printed([&] { vaklist_layer_stats(&s); });
  // The area line follows the point line directly and the rule comes right after it: feature types
  // with a count of zero get no line.
  EXPECT_NE(report.find("Total Point Features:\t\t         2 \nTotal Area Features:\t\t         1 \n"
                        "\t\t\t\t------------------------------\nTotal Features:\t\t\t         3\n\n"),
            std::string::npos)
      << report;
  LAYER_STATS none{};
  // With nothing counted, the rule above the total disappears as well.
  EXPECT_EQ(printed([&] { vaklist_layer_stats(&none); }),
            "Spatial Column Statistics: \nTotal Features:\t\t\t         0\n\n");

  VKX_RASCOL_STATS rs{};
  RASTERCOLUMN rc{};
  rc.rastercolumn_id = 3;
  ASSERT_EQ(VKX_rascol_stats_init(&rs, &rc), 0);
  RASTERATTR attr{};
  attr.raster_id = 9;
  attr.band_count = 2;
  attr.band_width = 100;
  attr.band_height = 50;
  attr.pixel_type = 64;
  attr.extent = VK_ENVELOPE{0, 0, 1, 1};
  // Indicator 1 counts a NULL image, for which no attributes are needed. The statistics go through
  // init, one add for each row, finish and only then the printer.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(VKX_rascol_stats_add(&rs, nullptr, nullptr, 1), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(VKX_rascol_stats_add(&rs, &attr, nullptr, 2), 0);
  ASSERT_EQ(VKX_rascol_stats_finish(&rs), 0);
  const std::string rr = printed([&] { vaklist_rascol_stats(nullptr, &rs, ""); });
  EXPECT_NE(rr.find("Num of Nil Images:            2\nTotal Images:                 3\n"), std::string::npos)
      << rr;
  // The averages leave the NULL images out: 3 images of 2 bands give 6 / 3 = 2.0, where dividing
  // by all 5 rows would give 1.2.
  EXPECT_NE(rr.find("Average Bands per Image:      2.0\n"), std::string::npos) << rr;
  EXPECT_NE(rr.find("Average Band Dimension:       100 x 50 (W x H)\n"), std::string::npos) << rr;
}

}  // namespace
