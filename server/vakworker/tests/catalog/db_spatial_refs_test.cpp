// Spatial references, the VOREDE import and export, the binary conversions
// and the dimension table through real workers: the administrator, an
// owner, a second user, and read-only workers.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/coordref.h"
#include "protocol/channel_records.h"
#include "testing/pg.h"
#include "testing/worker_harness.h"
#include "worker_fixture.h"

namespace {

namespace wt = vak::worker_test;

// Drives real worker processes over their channels and checks the status codes and replies of
// spatial reference, VOREDE, conversion and dimension requests. A request is a numeric code and
// its arguments, written in order; finish flushes it and reads the status. Whatever follows the
// status must be read completely before the next request, or later reads take leftover data for a
// status. Roles and tables are made once per process, with the process id in the role names, and
// the tests share them.
const std::string kTag = std::to_string(::getpid());
const std::string kOwner = "srowner" + kTag;
const std::string kOther = "srother" + kTag;
const std::string kPassword = "sref-test-pw";

std::string fixture_status() {
  // The static initializer runs the setup once; later tests get the same stored answer, "" for
  // success or the first error text.
  static const std::string status = [] {
    if (std::string e = wt::make_login_roles({kOwner, kOther}, kPassword, true); !e.empty()) return e;
    auto* su = wt::su();
    for (const std::string t : {"rivers", "wells"}) {
      // The superuser makes the table and then hands it over, so the owner's worker can add layers
      // to it.
      if (!su->exec("CREATE TABLE " + kOwner + "." + t + " (id integer)") ||
          !su->exec("ALTER TABLE " + kOwner + "." + t + " OWNER TO " + kOwner))
        return su->error();
    }
    return std::string();
  }();
  return status;
}

// A client of one worker, as the wire sees it.
struct Client {
  std::unique_ptr<wt::Worker> w;
  CHANL_IO* ch() const { return w->channel(); }
  explicit operator bool() const { return w != nullptr; }

  int32_t read_long() {
    // The start value matches no status expected here, so a read that fills nothing cannot pass
    // for 0.
    int32_t v = -12345;
    EXPECT_EQ(CH_read_long(ch(), &v), 0);
    return v;
  }
  std::string read_string() {
    char text[512] = "";
    EXPECT_EQ(CH_read_string(ch(), text, sizeof text), 0);
    return text;
  }
  // Only writes; nothing is flushed until finish, so put and the record writers can append further
  // arguments in between.
  void send(int32_t code, std::initializer_list<std::string> texts = {}) {
    EXPECT_EQ(CH_write_long(ch(), code), 0);
    for (const std::string& t : texts) EXPECT_EQ(CH_write_string(ch(), t.c_str()), 0);
  }
  void put(int32_t v) { EXPECT_EQ(CH_write_long(ch(), v), 0); }
  int32_t finish() {
    EXPECT_EQ(CH_flush(ch()), 0);
    return read_long();
  }
};

Client worker(const std::string& user, int16_t read_only = 0) {
  wt::StartOptions o;
  // For "vak" the start options keep their default user and password; any other name must be one
  // of the fixture's roles, which share one password.
  if (user != "vak") {
    o.user = user;
    o.password = kPassword;
  }
  o.read_only = read_only;
  auto w = wt::start(o);
  // A worker that fails to start or refuses the login gives an empty Client, which tests false, so
  // tests assert on it before use.
  if (!w || !w->answered() || w->reply().status != 0 || !w->ready()) return Client{};
  return Client{std::move(w)};
}

class WorkerSpatialRefs : public ::testing::Test {
 protected:
  void SetUp() override {
    VAK_REQUIRE_DATABASE();
    ASSERT_EQ(wt::instance_status(), "");
    ASSERT_EQ(fixture_status(), "");
  }
};

// A record with a reference of its own.
struct SpatialRef {
  // The record holds a pointer that the destructor frees, so an object must not be copied: both
  // copies would free the same reference.
  VK_SPATIALREF record{};
  SpatialRef() { FgCoordRefCreate(&record.coordref); }
  ~SpatialRef() { FgCoordRefFree(record.coordref); }
};

int32_t write_ref(Client& c, int32_t code, const VK_SPATIALREF& r, SpatialRef* reply = nullptr) {
  c.send(code);
  EXPECT_EQ(CH_write_spatialref(c.ch(), &r), 0);
  const int32_t rc = c.finish();
  // The duplicate answer -254 carries a record just as success does. A caller expecting either
  // must pass reply, or the record stays in the channel.
  if (reply != nullptr && (rc == 0 || rc == -254)) {
    EXPECT_EQ(CH_read_spatialref(c.ch(), &reply->record), 0);
  }
  return rc;
}

int32_t get_ref(Client& c, int32_t srid, SpatialRef* out) {
  c.send(171);
  c.put(srid);
  const int32_t rc = c.finish();
  if (rc == 0) {
    EXPECT_EQ(CH_read_spatialref(c.ch(), &out->record), 0);
  }
  return rc;
}

TEST_F(WorkerSpatialRefs, CreateFindListAlterDelete) {
  Client owner = worker(kOwner);
  Client ro = worker(kOwner, 1);
  ASSERT_TRUE(owner && ro);
  SpatialRef ref;
  FgCoordRefSetXY(ref.record.coordref, -123.25, -77, 333);
  std::snprintf(ref.record.description, sizeof ref.record.description, "sref test %s", kTag.c_str());

  SpatialRef first;
  ASSERT_EQ(write_ref(owner, 169, ref.record, &first), 0);
  const int32_t srid = first.record.srid;
  ASSERT_GT(srid, 0);
  // An equal reference: -254 with the existing srid.
  SpatialRef again;
  EXPECT_EQ(write_ref(owner, 169, ref.record, &again), -254);
  EXPECT_EQ(again.record.srid, srid);

  SpatialRef got;
  ASSERT_EQ(get_ref(owner, srid, &got), 0);
  EXPECT_STREQ(got.record.description, ref.record.description);
  EXPECT_DOUBLE_EQ(got.record.coordref->xyunits, 333);

  owner.send(172);
  ASSERT_EQ(owner.finish(), 0);
  const int32_t count = owner.read_long();
  ASSERT_GE(count, 1);
  std::vector<SpatialRef> list(static_cast<size_t>(count));
  std::vector<VK_SPATIALREF> records;
  // These are shallow copies: the list reader fills references still owned by list, so list must
  // outlive records.
  for (SpatialRef& r : list) records.push_back(r.record);
  int32_t listed = 0;
  ASSERT_EQ(CH_read_spatialref_list(owner.ch(), records.data(), &listed, records.size()), 0);
  EXPECT_EQ(listed, count);
  bool seen = false;
  for (const VK_SPATIALREF& r : records) seen = seen || r.srid == srid;
  EXPECT_TRUE(seen);

  // Read-only: the changes are refused, the reads served.
  EXPECT_EQ(write_ref(ro, 169, ref.record), -302);
  EXPECT_EQ(write_ref(ro, 168, got.record), -302);
  ro.send(170);
  ro.put(srid);
  EXPECT_EQ(ro.finish(), -302);
  SpatialRef seen_ro;
  EXPECT_EQ(get_ref(ro, srid, &seen_ro), 0);

  std::snprintf(got.record.description, sizeof got.record.description, "altered %s", kTag.c_str());
  // got still carries the srid read from the server, so the alteration addresses the stored row;
  // only the description differs.
  ASSERT_EQ(write_ref(owner, 168, got.record), 0);
  SpatialRef altered;
  ASSERT_EQ(get_ref(owner, srid, &altered), 0);
  EXPECT_STREQ(altered.record.description, got.record.description);
  owner.send(170);
  owner.put(srid);
  ASSERT_EQ(owner.finish(), 0);
  SpatialRef gone;
  EXPECT_EQ(get_ref(owner, srid, &gone), -255);
}

int32_t vorede(Client& c, int32_t code, const std::string& file, std::vector<std::string>* texts = nullptr) {
  c.send(code, {file});
  const int32_t rc = c.finish();
  // A failed import is followed by three strings. They are read even when the caller does not want
  // them, to leave the channel ready for the next request.
  if (code == 215 && rc != 0) {
    for (int i = 0; i < 3; ++i) {
      const std::string t = c.read_string();
      if (texts != nullptr) texts->push_back(t);
    }
  }
  return rc;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

TEST_F(WorkerSpatialRefs, VoredeBelongsToTheAdministrator) {
  Client admin = worker("vak");
  Client other = worker(kOther);
  Client ro = worker("vak", 1);
  ASSERT_TRUE(admin && other && ro);
  const std::string file = "vorede_" + kTag + ".vak";
  const std::string path = wt::home() + "/etc/" + file;
  ::unlink(path.c_str());

  // Another user: -25 for both, with three empty texts after an import, and
  // no file written.
  std::vector<std::string> texts;
  EXPECT_EQ(vorede(other, 215, file, &texts), -25);
  EXPECT_EQ(texts, std::vector<std::string>(3, ""));
  EXPECT_EQ(vorede(other, 216, file), -25);
  EXPECT_FALSE(exists(path));
  // Read-only: refused before anything.
  EXPECT_EQ(vorede(ro, 216, file), -302);
  EXPECT_EQ(vorede(ro, 215, file), -302);
  EXPECT_FALSE(exists(path));
  // Names outside the etc folder are refused.
  EXPECT_EQ(vorede(admin, 216, "../" + file), -66);

  // The administrator's round trip: the import answers 0 and nothing more.
  ASSERT_EQ(vorede(admin, 216, file), 0);
  EXPECT_TRUE(exists(path));
  // If a successful import sent anything after its 0, the export below would read that instead of
  // its own status.
  EXPECT_EQ(vorede(admin, 215, file), 0);
  EXPECT_EQ(vorede(admin, 216, file), 0);
  ::unlink(path.c_str());
}

// LayerCreate of a line layer on the owner's table.
int32_t create_layer(Client& c, const std::string& table) {
  LAYER layer{};
  FgCoordRefCreate(&layer.coordref);
  FgCoordRefSetXY(layer.coordref, 0, 0, 1000);
  std::snprintf(layer.table_name, sizeof layer.table_name, "%s", table.c_str());
  std::strcpy(layer.spatial_column, "shape");
  layer.layer_flags = 0x4;
  layer.minimum_id = 1;
  layer.extent = VK_ENVELOPE{10, 10, 0, 0};
  c.send(3);
  EXPECT_EQ(CH_write_layer(c.ch(), &layer), 0);
  // Two more numbers complete the request after the layer record; without them the worker would
  // still be waiting for input.
  c.put(0);
  c.put(0);
  const int32_t rc = c.finish();
  FgCoordRefFree(layer.coordref);
  return rc;
}

int32_t convert_layer(Client& c, const std::string& table) {
  c.send(207, {table, "shape"});
  c.put(1);
  return c.finish();
}

int32_t convert_table(Client& c, const std::string& table) {
  c.send(208, {table});
  c.put(1);
  return c.finish();
}

TEST_F(WorkerSpatialRefs, ConversionsTakeTheirLocks) {
  Client w = worker(kOwner);
  Client holder = worker(kOwner);
  ASSERT_TRUE(w && holder);
  const std::string rivers = kOwner + ".rivers";
  const int32_t created = create_layer(w, "rivers");
  // Either code lets the test go on; any other stops it, because the locks and conversions below
  // need the layer.
  ASSERT_TRUE(created == 0 || created == -1012) << created;

  // Another connection's layer lock: -49; released: 0.
  holder.send(9, {rivers, "shape"});
  holder.put(1);
  ASSERT_EQ(holder.finish(), 0);
  EXPECT_EQ(convert_layer(w, rivers), -49);
  holder.send(12, {rivers, "shape"});
  ASSERT_EQ(holder.finish(), 0);
  EXPECT_EQ(convert_layer(w, rivers), 0);
  // The conversion's own lock is gone again.
  holder.send(9, {rivers, "shape"});
  holder.put(1);
  EXPECT_EQ(holder.finish(), 0);
  holder.send(12, {rivers, "shape"});
  EXPECT_EQ(holder.finish(), 0);

  // The table: another connection's exclusive lock gives -248.
  const std::string wells = kOwner + ".wells";
  const int32_t made = create_layer(w, "wells");
  ASSERT_TRUE(made == 0 || made == -1012) << made;
  holder.send(93, {wells});
  holder.put(2);
  ASSERT_EQ(holder.finish(), 0);
  EXPECT_EQ(convert_table(w, wells), -248);
  holder.send(94, {wells});
  ASSERT_EQ(holder.finish(), 0);
  EXPECT_EQ(convert_table(w, wells), 0);
  // A table that does not exist has its own code, distinct from the lock refusal above.
  EXPECT_EQ(convert_table(w, kOwner + ".nosuch"), -220);

  // A stream of the connection on the layer: -21.
  w.send(44);
  const int32_t stream = w.finish();
  // The positive status is the new stream's id; four more numbers follow it and are discarded to
  // reach the end of the reply.
  for (int i = 0; i < 4; ++i) w.read_long();
  ASSERT_GT(stream, 0);
  w.send(53);
  w.put(stream);
  EXPECT_EQ(CH_write_short(w.ch(), 1), 0);
  EXPECT_EQ(CH_write_string(w.ch(), "shape"), 0);
  // The construct takes pointers to writable characters, so the name is copied into a local string
  // that lives until the request is written.
  std::string table = rivers;
  char* tables[1] = {table.data()};
  VK_SQL_CONSTRUCT construct{1, tables, nullptr};
  EXPECT_EQ(CH_write_construct(w.ch(), &construct), 0);
  ASSERT_EQ(w.finish(), 0);
  int16_t n = 0;
  COLUMN_DEF* defs = nullptr;
  ASSERT_EQ(CH_read_column_def(w.ch(), &n, &defs), 0);
  for (int16_t i = 0; i < n; ++i) {
    // Each shape column adds a number and a coordinate reference after the definitions. Both are
    // read per such column, or the conversion's status below would be misread.
    if (defs[i].type != VK_SHAPE) continue;
    w.read_long();
    FgCoordRef* r = nullptr;
    ASSERT_EQ(FgCoordRefCreate(&r), 0);
    EXPECT_EQ(CH_read_coordref(w.ch(), r), 0);
    FgCoordRefFree(r);
  }
  // The reader allocated the definitions, and the caller releases them with free.
  std::free(defs);
  EXPECT_EQ(convert_layer(w, rivers), -21);

  // The dimension table: an unknown stream -107, a known one 0, read-only
  // refused after the whole request is read.
  for (const auto& [id, expected] : {std::pair{stream + 100, -107}, std::pair{stream, 0}}) {
    w.send(166);
    w.put(id);
    EXPECT_EQ(CH_write_dynamic_string(w.ch(), "dims"), 0);
    EXPECT_EQ(w.finish(), expected);
  }
  Client ro = worker(kOwner, 1);
  ASSERT_TRUE(ro);
  ro.send(166);
  // This worker has opened no stream, yet the answer is -302 and not -107: read-only mode decides
  // before the stream id does.
  ro.put(1);
  EXPECT_EQ(CH_write_dynamic_string(ro.ch(), "dims"), 0);
  EXPECT_EQ(ro.finish(), -302);
  // Conversions are served in read-only mode.
  EXPECT_EQ(convert_table(ro, wells), 0);

  // The layers go again, so the instance's layer ids are free for the tests
  // that follow in this process.
  w.w.reset();
  for (const std::string& table : {rivers, wells}) {
    holder.send(4, {table, "shape"});
    holder.put(1);
    EXPECT_EQ(holder.finish(), 0) << table;
  }
}

}  // namespace
