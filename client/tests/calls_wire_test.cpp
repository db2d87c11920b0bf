// The bytes of the layer, registration, version, state, locator and raster
// calls, checked against a peer that plays the worker with the protocol
// module's own readers and writers, in both channel kinds; and the record
// helpers those calls fill.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/catalog.h"
#include "client/connection.h"
#include "client/index_text.h"
#include "client/layer_calls.h"
#include "client/locator_calls.h"
#include "client/raster_calls.h"
#include "client/raster_import.h"
#include "client/registration_calls.h"
#include "client/table.h"
#include "client/version_calls.h"
#include "geometry/coordref.h"
#include "protocol/channel_records.h"
#include "protocol/commands.h"
#include "protocol/native_records.h"
#include "svrsys/status.h"
#include "worker_peer.h"

namespace {

namespace cmd = vak::command;
using vak::client_test::Peer;

// The release the client tells every worker first; from it on the worker
// speaks the records' current forms.
void greeted(Peer& p) {
  // The greeting is consumed here so that scripts start at their first real command. Setting the
  // same release on the worker's channel makes both sides read and write the same record forms.
  EXPECT_EQ(p.command(), cmd::TellServerClientRelease);
  EXPECT_EQ(p.long_value(), 83002);
  CH_set_release(p.ch(), 83002);
}

// Writes the code without flushing, so a payload can follow it in the same reply before flush.
// Replies that are a code alone use the peer's answer instead.
void send_code(Peer& p, int32_t code) { EXPECT_EQ(CH_write_long(p.ch(), code), 0); }
void flush(Peer& p) { EXPECT_EQ(CH_flush(p.ch()), 0); }

// Each TEST_P runs a scripted worker against the client's calls on a connected pair. Script and
// calls must list the same commands in the same order, since a reply belongs to whichever command
// is read next.
class CallsWire : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    peer_ = std::make_unique<Peer>(GetParam());
    // An assertion and not an expectation, because without a connection no later step means
    // anything.
    ASSERT_EQ(VKS_connection_attach(peer_->client_fd(), GetParam(), &c_), 0);
  }
  void TearDown() override {
    // Freeing the connection is what sends the Shutdown a script ends on, so it must come before
    // the join, which waits for the script to finish.
    EXPECT_EQ(VK_connection_free(c_), 0);
    peer_->join();
  }
  // Runs the worker's script between the greeting and the Shutdown.
  void run(std::function<void(Peer&)> script) {
    // The script is captured by value, so the worker keeps its own copy after this function has
    // returned.
    peer_->run([script](Peer& p) {
      greeted(p);
      script(p);
      EXPECT_EQ(p.command(), cmd::Shutdown);
    });
  }
  // Lives in the fixture so that the worker outlasts the test body and is still there for the
  // connection's farewell in TearDown.
  std::unique_ptr<Peer> peer_;
  VK_CONNECTION* c_ = nullptr;
};

// A layer as the worker would hold it. The database name begins with a blank, which the client is
// expected to drop before the caller sees it. No coordinate reference is made here; the scripts
// add and free their own.
LAYER stored_layer(int32_t id) {
  LAYER l{};
  l.layer_id = id;
  std::snprintf(l.database_name, sizeof l.database_name, " vaktest");
  std::snprintf(l.table_owner, sizeof l.table_owner, "vak");
  std::snprintf(l.table_name, sizeof l.table_name, "roads%d", id);
  std::snprintf(l.spatial_column, sizeof l.spatial_column, "shape");
  // A negative first size marks an index whose text form is not a plain grid: -4, 6, 12 must come
  // out as "HYBRID,6,12", without the 4.
  l.grid_size_1 = -4;
  l.grid_size_2 = 6;
  l.grid_size_3 = 12;
  return l;
}

// The lambda is the worker's half and the code below it the client's half, in matching order. A
// call added to one half needs its partner at the same place in the other.
TEST_P(CallsWire, LayerCalls) {
  run([](Peer& p) {
    // LayerCreate: the record with its coordinate reference, two unused words.
    EXPECT_EQ(p.command(), cmd::LayerCreate);
    LAYER got{};
    EXPECT_EQ(CH_read_layer(p.ch(), &got), 0);
    EXPECT_STREQ(got.table_owner, "vak");
    EXPECT_STREQ(got.table_name, "roads");
    EXPECT_STREQ(got.spatial_column, "shape");
    EXPECT_EQ(got.layer_flags & VK_LAYER_LOAD_ONLY_MODE, VK_LAYER_LOAD_ONLY_MODE);
    EXPECT_EQ(got.grid_size_1, 10);
    EXPECT_EQ(got.grid_size_2, 30);
    double x = 0, y = 0, units = 0;
    // The reader built this reference itself, so the worker's side queries it and then frees it.
    // The 1000 is the scale the client sets below before creating the layer.
    EXPECT_EQ(FgCoordRefGetXY(got.coordref, &x, &y, &units), 0);
    EXPECT_EQ(units, 1000);
    FgCoordRefFree(got.coordref);
    EXPECT_EQ(p.long_value(), 0);
    EXPECT_EQ(p.long_value(), 0);
    // Not zero on purpose: the client must hand the worker's code to its caller unchanged.
    p.answer(vak::VK_SPATIAL_INDEX_NOT_CREATED);
    // LayerAlter: the record alone.
    EXPECT_EQ(p.command(), cmd::LayerAlter);
    // Reset because the reference just freed would otherwise still be pointed to when the record
    // is read into again.
    got = LAYER{};
    EXPECT_EQ(CH_read_layer(p.ch(), &got), 0);
    EXPECT_EQ(got.layer_flags & VK_LAYER_LOAD_ONLY_MODE, 0);
    FgCoordRefFree(got.coordref);
    p.answer(0);
    // LayerDelete: names and the mode (1 drop, 0 truncate).
    EXPECT_EQ(p.command(), cmd::LayerDelete);
    EXPECT_EQ(p.text(), "vak.roads");
    EXPECT_EQ(p.text(), "shape");
    // Delete and truncate share one command; only this last word differs, 1 for the first call and
    // 0 for the second.
    EXPECT_EQ(p.long_value(), 1);
    p.answer(0);
    EXPECT_EQ(p.command(), cmd::LayerDelete);
    EXPECT_EQ(p.text(), "roads");
    EXPECT_EQ(p.text(), "shape");
    EXPECT_EQ(p.long_value(), 0);
    p.answer(vak::VK_LAYER_NOEXIST);
    // GetFeatureType by id, found and missing.
    EXPECT_EQ(p.command(), cmd::GetFeatureType);
    EXPECT_EQ(p.long_value(), 7);
    LAYER l = stored_layer(7);
    // The record is written with a reference in place, so the worker makes one for the reply and
    // frees it once the bytes are out.
    EXPECT_EQ(FgCoordRefCreate(&l.coordref), 0);
    send_code(p, 0);
    EXPECT_EQ(CH_write_layer(p.ch(), &l), 0);
    flush(p);
    FgCoordRefFree(l.coordref);
    EXPECT_EQ(p.command(), cmd::GetFeatureType);
    EXPECT_EQ(p.long_value(), 8);
    p.answer(vak::VK_LAYER_NOEXIST);
    // GetAllFeatureTypes: the count, then the counted list.
    EXPECT_EQ(p.command(), cmd::GetAllFeatureTypes);
    LAYER list[2] = {stored_layer(1), stored_layer(2)};
    for (LAYER& e : list) EXPECT_EQ(FgCoordRefCreate(&e.coordref), 0);
    send_code(p, 0);
    // The number of layers goes ahead of the list, and the list then repeats it; the client has to
    // read both.
    EXPECT_EQ(CH_write_long(p.ch(), 2), 0);
    EXPECT_EQ(CH_write_layer_list(p.ch(), list, 2), 0);
    flush(p);
    for (LAYER& e : list) FgCoordRefFree(e.coordref);
  });

  LAYER* layer = nullptr;
  ASSERT_EQ(VK_layerinfo_create(&layer), 0);
  ASSERT_EQ(VK_layerinfo_set_spatial_column(layer, "vak.roads", "shape"), 0);
  ASSERT_EQ(VK_layerinfo_set_load_mode(layer, VK_LAYER_LOAD_MODE_LOAD_ONLY), 0);
  ASSERT_EQ(VK_layerinfo_set_grid_sizes(layer, 10, 30, 0), 0);
  // The creating call already gave the layer a coordinate reference, which is only adjusted here.
  ASSERT_EQ(FgCoordRefSetXY(layer->coordref, 0, 0, 1000), 0);
  EXPECT_EQ(VK_layer_create(c_, layer), vak::VK_SPATIAL_INDEX_NOT_CREATED);
  // Returns the same record to normal mode, so the alter below must arrive with the load-only bit
  // cleared.
  ASSERT_EQ(VK_layerinfo_set_load_mode(layer, VK_LAYER_LOAD_MODE_NORMAL), 0);
  EXPECT_EQ(VK_layer_alter(c_, layer), 0);
  EXPECT_EQ(VK_layer_delete(c_, "vak.roads", "shape"), 0);
  EXPECT_EQ(VK_layer_truncate(c_, "roads", "shape"), vak::VK_LAYER_NOEXIST);

  LAYER by_id{};
  ASSERT_EQ(VK_layer_get_info_by_id(c_, 7, &by_id), 0);
  // The worker sent " vaktest"; the blank is gone.
  EXPECT_STREQ(by_id.database_name, "vaktest");
  EXPECT_STREQ(by_id.table_name, "roads7");
  char text[32];
  ASSERT_EQ(VKS_layerinfo_spatial_index_text(&by_id, text, sizeof text), 0);
  EXPECT_STREQ(text, "HYBRID,6,12");
  EXPECT_EQ(VK_layer_get_info_by_id(c_, 8, &by_id), vak::VK_LAYER_NOEXIST);
  // The refused lookup used the same record, and one release afterwards covers what the first
  // lookup filled in.
  VK_layer_free_info(&by_id);

  LAYER* all = nullptr;
  int32_t count = 0;
  ASSERT_EQ(VK_layer_get_info_list(c_, &all, &count), 0);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(all[1].table_name, "roads2");
  // The second element is checked so that the blank is known to be dropped throughout a list and
  // not just in its first record.
  EXPECT_STREQ(all[1].database_name, "vaktest");
  EXPECT_NE(all[1].coordref, nullptr);
  VK_layer_free_info_list(all, count);
  VK_layerinfo_free(layer);
}

TEST_P(CallsWire, RegistrationCalls) {
  run([](Peer& p) {
    EXPECT_EQ(p.command(), cmd::RegistrationCreate);
    REGISTRATION r{};
    EXPECT_EQ(CH_read_registration(p.ch(), &r), 0);
    EXPECT_STREQ(r.table_name, "parcels");
    EXPECT_STREQ(r.rowid_column, "objectid");
    // A server-kept row id sets the column bit and the by-system bit; the multiversion call adds
    // the third.
    EXPECT_EQ(r.object_flags, VK_REG_ROWID_COLUMN | VK_REG_ROWID_BY_SYSTEM | VK_REG_MULTIVERSION);
    EXPECT_EQ(r.minimum_id, 100);
    p.answer(0);
    EXPECT_EQ(p.command(), cmd::RegistrationAlter);
    EXPECT_EQ(CH_read_registration(p.ch(), &r), 0);
    // Changing the row id to a user-kept one drops the by-system bit, and switching multiversion
    // off drops its own, which leaves the column bit alone.
    EXPECT_EQ(r.object_flags, VK_REG_ROWID_COLUMN);
    p.answer(vak::VK_TABLE_NOTREGISTERED);
    EXPECT_EQ(p.command(), cmd::RegistrationDelete);
    EXPECT_EQ(p.text(), "vak.parcels");
    p.answer(0);
    // The list: a counted list without a count of its own before it.
    EXPECT_EQ(p.command(), cmd::RegistrationGetList);
    REGISTRATION list[3] = {};
    // Ids and names run 1 to 3, so the client's check of the last element shows that records keep
    // their order and boundaries.
    for (int i = 0; i < 3; ++i) {
      std::memcpy(list[i].tag, "ReG", 4);
      list[i].registration_id = i + 1;
      std::snprintf(list[i].database_name, sizeof list[i].database_name, " vaktest");
      std::snprintf(list[i].table_name, sizeof list[i].table_name, "t%d", i + 1);
    }
    send_code(p, 0);
    EXPECT_EQ(CH_write_registration_list(p.ch(), list, 3), 0);
    flush(p);
    EXPECT_EQ(p.command(), cmd::RegistrationGetList);
    // The second listing is refused, to show what becomes of the output pointer.
    p.answer(vak::VK_NOT_SUPPORTED);
  });

  REGISTRATION* r = nullptr;
  ASSERT_EQ(VK_reginfo_create(&r), 0);
  ASSERT_EQ(VK_reginfo_set_table_name(r, "parcels"), 0);
  ASSERT_EQ(VK_reginfo_set_rowid_column(r, "objectid", VK_REG_ROWID_TYPE_SERVER), 0);
  ASSERT_EQ(VK_reginfo_set_multiversion(r, 1), 0);
  ASSERT_EQ(VK_reginfo_set_minimum_id(r, 100), 0);
  EXPECT_EQ(VK_registration_create(c_, r), 0);
  ASSERT_EQ(VK_reginfo_set_rowid_column(r, "objectid", VK_REG_ROWID_TYPE_USER), 0);
  ASSERT_EQ(VK_reginfo_set_multiversion(r, 0), 0);
  EXPECT_EQ(VK_registration_alter(c_, r), vak::VK_TABLE_NOTREGISTERED);
  EXPECT_EQ(VK_registration_delete(c_, "vak.parcels"), 0);
  REGISTRATION* list = nullptr;
  int32_t count = 0;
  ASSERT_EQ(VK_registration_get_info_list(c_, &list, &count), 0);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(list[2].registration_id, 3);
  EXPECT_STREQ(list[2].table_name, "t3");
  EXPECT_STREQ(list[2].database_name, "vaktest");
  VK_registration_free_info_list(list, count);
  // The pointer still holds the address of the list just released; the call must reset it to null
  // even when the worker refuses.
  EXPECT_EQ(VK_registration_get_info_list(c_, &list, &count), vak::VK_NOT_SUPPORTED);
  EXPECT_EQ(list, nullptr);
  VK_reginfo_free(r);
}

// Each case starts from the same filled record and applies one change, so the table shows both
// what an accepted call sets and that a refused one alters nothing.
TEST(RegistrationRecord, RowIdKindsAndFlags) {
  struct Case {
    const char* column;
    int32_t type;
    int rc;
    int32_t flags;  // the row-id bits after the call (from 0x8 | 0x1 | 0x2)
    int32_t read_type;
  };
  // The kind and the column name must agree: a name needs the user or server kind, and no name
  // needs the none kind. The two long names mark the limit, with 31 characters fitting a 32-byte
  // field and 32 leaving no room for the terminator.
  const Case cases[] = {
      {"objectid", VK_REG_ROWID_TYPE_SERVER, 0, 0x8 | 0x1 | 0x2, VK_REG_ROWID_TYPE_SERVER},
      {"objectid", VK_REG_ROWID_TYPE_USER, 0, 0x8 | 0x1, VK_REG_ROWID_TYPE_USER},
      {"", VK_REG_ROWID_TYPE_NONE, 0, 0x8, VK_REG_ROWID_TYPE_NONE},
      {"objectid", VK_REG_ROWID_TYPE_NONE, -66, 0x8 | 0x1 | 0x2, VK_REG_ROWID_TYPE_SERVER},
      {"", VK_REG_ROWID_TYPE_SERVER, -66, 0x8 | 0x1 | 0x2, VK_REG_ROWID_TYPE_SERVER},
      {"objectid", 3, -66, 0x8 | 0x1 | 0x2, VK_REG_ROWID_TYPE_SERVER},
      {"a_name_of_exactly_thirty_two_ch", VK_REG_ROWID_TYPE_USER, 0, 0x8 | 0x1, VK_REG_ROWID_TYPE_USER},
      {"a_name_of_more_than_thirty_two_c", VK_REG_ROWID_TYPE_USER, -66, 0x8 | 0x1 | 0x2,
       VK_REG_ROWID_TYPE_SERVER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " " + std::to_string(c.type));
    REGISTRATION r{};
    // A bit outside the row-id pair, set first to show that it survives each call. It also makes
    // the record read as multiversion at the end of the loop.
    r.object_flags = 0x8;
    // Brings the flags to 0x8 | 0x1 | 0x2 = 0xb. A user row id then gives 0x9, no row id gives
    // 0x8, and a refused call stays at 0xb with the column "first".
    ASSERT_EQ(VK_reginfo_set_rowid_column(&r, "first", VK_REG_ROWID_TYPE_SERVER), 0);
    EXPECT_EQ(VK_reginfo_set_rowid_column(&r, c.column, c.type), c.rc);
    EXPECT_EQ(r.object_flags, c.flags);
    char column[32];
    int32_t type = -1;
    ASSERT_EQ(VK_reginfo_get_rowid_column(&r, column, &type), 0);
    EXPECT_EQ(type, c.read_type);
    EXPECT_STREQ(column, c.rc == 0 ? c.column : "first");
    EXPECT_EQ(VK_reginfo_is_multiversion(&r), 1);
  }
  REGISTRATION r{};
  // Zero is refused as a minimum id; -66 is the invalid parameter code.
  EXPECT_EQ(VK_reginfo_set_minimum_id(&r, 0), -66);
  // The part before the colon goes into the database field, and the name read back leaves it out.
  EXPECT_EQ(VK_reginfo_set_table_name(&r, "db:owner.table"), 0);
  char name[VK_QUALIFIED_NAME_SIZE];
  ASSERT_EQ(VK_reginfo_get_table_name(&r, name), 0);
  EXPECT_STREQ(name, "owner.table");
  EXPECT_STREQ(r.database_name, "db");
  // A third part would name a column, which a table name may not have.
  EXPECT_EQ(VK_reginfo_set_table_name(&r, "owner.table.column"), -66);
}

// A version as the worker would store it, public and with a fixed id; only name and state vary, so
// a list's records can be told apart.
VERSION stored_version(const char* name, int32_t state) {
  VERSION v{};
  std::memcpy(v.tag, "VeR", 4);
  std::snprintf(v.owner, sizeof v.owner, "vak");
  std::snprintf(v.name, sizeof v.name, "%s", name);
  v.version_id = 5;
  v.state_id = state;
  v.access = VK_VERSION_PUBLIC;
  return v;
}

// One conversation covering versions and then states. The client's calls after the lambda answer
// the script command by command, apart from the lock with kind 7, which must not reach the worker.
TEST_P(CallsWire, VersionAndStateCalls) {
  run([](Peer& p) {
    // VersionCreate: the record, the name rule; the stored record back.
    EXPECT_EQ(p.command(), cmd::VersionCreate);
    VERSION v{};
    EXPECT_EQ(CH_read_version(p.ch(), &v), 0);
    EXPECT_STREQ(v.owner, "vak");
    EXPECT_STREQ(v.name, "edits");
    EXPECT_STREQ(v.parent_name, "DEFAULT");
    EXPECT_EQ(v.access, VK_VERSION_PROTECTED);
    int16_t rule = -1;
    EXPECT_EQ(CH_read_short(p.ch(), &rule), 0);
    EXPECT_EQ(rule, 1);
    // Stored under another name than the one sent, as happens when the rule asks for a unique
    // name. It shows that the client's record is overwritten by the reply.
    VERSION stored = stored_version("edits1", 0);
    send_code(p, 0);
    EXPECT_EQ(CH_write_version(p.ch(), &stored), 0);
    flush(p);
    // VersionChangeState: refused (moved meanwhile), then done.
    for (int32_t answer : {vak::VK_VERSION_STATE_CHANGED, 0}) {
      EXPECT_EQ(p.command(), cmd::VersionChangeState);
      EXPECT_EQ(CH_read_version(p.ch(), &v), 0);
      // Zero in both rounds: the refused first attempt must not have moved the client's own record
      // to 42.
      EXPECT_EQ(v.state_id, 0);
      EXPECT_EQ(p.long_value(), 42);
      p.answer(answer);
    }
    EXPECT_EQ(p.command(), cmd::VersionGet);
    EXPECT_EQ(p.text(), "nobody.none");
    p.answer(vak::VK_VERSION_NOEXIST);
    EXPECT_EQ(p.command(), cmd::VersionRename);
    EXPECT_EQ(p.text(), "edits1");
    EXPECT_EQ(p.text(), "work");
    p.answer(0);
    EXPECT_EQ(p.command(), cmd::VersionGetList);
    char* where = nullptr;
    EXPECT_EQ(CH_read_dynamic_string(p.ch(), &where), 0);
    EXPECT_STREQ(where, "name = 'work'");
    // The reader allocated this text, so the script releases it.
    std::free(where);
    VERSION list[2] = {stored_version("a", 1), stored_version("b", 2)};
    send_code(p, 0);
    // The count before the list agrees with the list's own; AContradictoryListLosesTheConnection
    // covers the case where they differ.
    EXPECT_EQ(CH_write_long(p.ch(), 2), 0);
    EXPECT_EQ(CH_write_version_list(p.ch(), list, 2), 0);
    flush(p);
    // VersionLock: the name and a short kind.
    EXPECT_EQ(p.command(), cmd::VersionLock);
    EXPECT_EQ(p.text(), "work");
    int16_t kind = -1;
    EXPECT_EQ(CH_read_short(p.ch(), &kind), 0);
    EXPECT_EQ(kind, 1);
    p.answer(vak::VK_LOCK_CONFLICT);
    // VersionGetLocks: the count follows any return code.
    EXPECT_EQ(p.command(), cmd::VersionGetLocks);
    EXPECT_EQ(p.text(), "work");
    send_code(p, vak::VK_VERSION_NOEXIST);
    // The zero has to be sent although the call failed. Without it the client would take the code
    // of the next reply for the count.
    EXPECT_EQ(CH_write_long(p.ch(), 0), 0);
    flush(p);
    EXPECT_EQ(p.command(), cmd::VersionGetLocks);
    EXPECT_EQ(p.text(), "work");
    VK_VERSION_LOCK locks[2] = {{"vak", 0}, {"other", 1}};
    send_code(p, 0);
    EXPECT_EQ(CH_write_long(p.ch(), 2), 0);
    EXPECT_EQ(CH_write_vk_version_lock_list(p.ch(), locks, 2), 0);
    flush(p);
    // StateCreate: the parent and a record; the new state with its lineage.
    EXPECT_EQ(p.command(), cmd::StateCreate);
    EXPECT_EQ(p.long_value(), 0);
    STATE s{};
    // The client sends a record with its create, which must be read to reach the next command even
    // though its contents do not matter.
    EXPECT_EQ(CH_read_state(p.ch(), &s), 0);
    CH_free_state_lineage(&s);
    // The reply differs from the empty record sent, so the values checked on the client's side can
    // only have come from here.
    STATE made{};
    std::memcpy(made.tag, "StA", 4);
    made.state_id = 42;
    std::snprintf(made.owner, sizeof made.owner, "vak");
    made.lineage_name = 42;
    send_code(p, 0);
    EXPECT_EQ(CH_write_state(p.ch(), &made), 0);
    flush(p);
    EXPECT_EQ(p.command(), cmd::StateClose);
    EXPECT_EQ(p.long_value(), 42);
    p.answer(0);
    EXPECT_EQ(p.command(), cmd::StateOpen);
    EXPECT_EQ(p.long_value(), 42);
    p.answer(0);
    EXPECT_EQ(p.command(), cmd::StateGet);
    EXPECT_EQ(p.long_value(), 99);
    p.answer(vak::VK_STATE_NOEXIST);
    EXPECT_EQ(p.command(), cmd::StateLock);
    EXPECT_EQ(p.long_value(), 42);
    // Kind 3 arrives as a long, where the version lock above reads a short.
    EXPECT_EQ(p.long_value(), 3);
    p.answer(0);
  });

  VERSION* v = nullptr;
  ASSERT_EQ(VK_versioninfo_create(&v), 0);
  ASSERT_EQ(VK_versioninfo_set_name(v, "vak.edits"), 0);
  ASSERT_EQ(VK_versioninfo_set_parent_name(v, "DEFAULT"), 0);
  ASSERT_EQ(VK_versioninfo_set_access(v, VK_VERSION_ACCESS_PROTECTED), 0);
  // On success the record sent is also the record filled, hence the new name read from it next.
  ASSERT_EQ(VK_version_create(c_, v, VK_VERSION_NAME_UNIQUE), 0);
  char name[VK_VERSION_FULL_NAME_SIZE];
  // Owner "vak" and the returned name "edits1" are joined with a dot.
  ASSERT_EQ(VK_versioninfo_get_name(v, name), 0);
  EXPECT_STREQ(name, "vak.edits1");
  EXPECT_EQ(VK_version_change_state(c_, v, 42), vak::VK_VERSION_STATE_CHANGED);
  EXPECT_EQ(v->state_id, 0);  // left alone
  EXPECT_EQ(VK_version_change_state(c_, v, 42), 0);
  EXPECT_EQ(v->state_id, 42);
  VERSION other{};
  EXPECT_EQ(VK_version_get_info(c_, "nobody.none", &other), vak::VK_VERSION_NOEXIST);
  // Given without an owner, so the script sees each name exactly as typed here.
  EXPECT_EQ(VK_version_rename(c_, "edits1", "work"), 0);
  VERSION* list = nullptr;
  int32_t count = 0;
  ASSERT_EQ(VK_version_get_info_list(c_, "name = 'work'", &list, &count), 0);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(list[1].name, "b");
  VK_version_free_info_list(list, count);
  EXPECT_EQ(VK_version_lock(c_, "work", VK_VERSION_LOCK_EXCLUSIVE), vak::VK_LOCK_CONFLICT);
  // The script has no command for this call. If one were sent, the worker would read it where it
  // expects the VersionGetLocks below.
  EXPECT_EQ(VK_version_lock(c_, "work", 7), -66);  // nothing sent
  VK_VERSION_LOCK* locks = nullptr;
  EXPECT_EQ(VK_version_get_locks(c_, "work", &locks, &count), vak::VK_VERSION_NOEXIST);
  // The zero sent after the failing code was read, which is why the next call finds its own reply.
  EXPECT_EQ(count, 0);
  ASSERT_EQ(VK_version_get_locks(c_, "work", &locks, &count), 0);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(locks[1].user, "other");
  EXPECT_EQ(locks[1].lock_mode, 1);
  VK_version_free_locks(locks);

  STATE s{};
  // Parent 0 is what the script reads ahead of the record.
  ASSERT_EQ(VK_state_create(c_, 0, &s), 0);
  EXPECT_EQ(s.state_id, 42);
  EXPECT_STREQ(s.owner, "vak");
  EXPECT_EQ(VK_state_close(c_, 42), 0);
  EXPECT_EQ(VK_state_open(c_, 42), 0);
  EXPECT_EQ(VK_state_get_info(c_, 99, &s), vak::VK_STATE_NOEXIST);
  EXPECT_EQ(s.state_id, 42);  // kept on failure
  EXPECT_EQ(VK_state_lock(c_, 42, 3), 0);
  // Releases only what the record holds. The failed lookup left the created state in place, so
  // this is still the lineage from the create.
  VK_state_free_info(&s);
  VK_versioninfo_free(v);
}

// Works on records alone, with no connection, so it runs once and not per channel kind.
TEST(VersionRecord, NamesAndAccess) {
  struct Case {
    const char* name;
    int rc;
    const char* owner;
    const char* own;
    const char* shown;
  };
  const Case cases[] = {
      {"vak.edits", 0, "vak", "edits", "vak.edits"},
      {"edits", 0, "", "edits", "edits"},
      {"a.b.c", 0, "a.b", "c", "a.b.c"},  // split at the last dot
      {"", -66, "", "", ""},
      {"vak.", -66, "", "", ""},
      {".edits", -66, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record for each case, so a refused name must leave both parts empty and the joined
    // name empty too.
    VERSION v{};
    EXPECT_EQ(VK_versioninfo_set_name(&v, c.name), c.rc);
    EXPECT_STREQ(v.owner, c.owner);
    EXPECT_STREQ(v.name, c.own);
    char shown[VK_VERSION_FULL_NAME_SIZE];
    ASSERT_EQ(VK_versioninfo_get_name(&v, shown), 0);
    EXPECT_STREQ(shown, c.shown);
  }
  VERSION v{};
  // 64 characters are refused and the same text less one, 63, is accepted, as the field needs a
  // byte for the terminator.
  const std::string long_name(64, 'n');
  EXPECT_EQ(VK_versioninfo_set_name(&v, long_name.c_str()), -66);
  EXPECT_EQ(VK_versioninfo_set_name(&v, long_name.substr(1).c_str()), 0);
  int32_t access = -1;
  // Sets the stored bits directly, because 3 cannot be reached through the setter. With both bits
  // present the public one wins, so 3 reads as 1.
  for (int32_t bits : {0, 1, 2, 3}) {
    v.access = bits;
    ASSERT_EQ(VK_versioninfo_get_access(&v, &access), 0);
    EXPECT_EQ(access, bits == 0 ? 0 : (bits & 1) != 0 ? 1 : 2);
  }
  EXPECT_EQ(VK_versioninfo_set_access(&v, 3), -66);
}

TEST_P(CallsWire, LocatorCalls) {
  run([](Peer& p) {
    EXPECT_EQ(p.command(), cmd::LocatorCreate);
    // Read once from the create and used again as the reply to the lookup, so the client gets back
    // the very properties it sent.
    LOCATOR l{};
    EXPECT_EQ(CH_read_locator(p.ch(), &l), 0);
    EXPECT_STREQ(l.name, "streets");
    EXPECT_STREQ(l.category, "Address");
    EXPECT_EQ(l.type, VK_LOCATOR_DEFINED);
    EXPECT_EQ(l.property_count, 3);
    // An expectation does not stop the script, so the arrays are indexed only when the count is
    // right.
    if (l.property_count == 3) {
      EXPECT_STREQ(l.property_names[2], "quote");
      // 254 characters is the longest value accepted; LocatorRecord shows 255 refused.
      EXPECT_EQ(std::string(l.property_values[1]), std::string(254, 'v'));
    }
    // The refusal comes only after the whole record has been read, so the channel is in step for
    // the next command.
    send_code(p, vak::VK_LOCATOR_EXISTS);
    flush(p);
    // LocatorGetInfo: the locator with its properties.
    EXPECT_EQ(p.command(), cmd::LocatorGetInfo);
    EXPECT_EQ(p.text(), "streets");
    l.locator_id = 17;
    send_code(p, 0);
    EXPECT_EQ(CH_write_locator(p.ch(), &l), 0);
    flush(p);
    // The properties were allocated by the reader and are needed until the reply is written, so
    // they are released only now.
    CH_free_locator_properties(&l);
    EXPECT_EQ(p.command(), cmd::LocatorDelete);
    EXPECT_EQ(p.long_value(), 17);
    p.answer(0);
    EXPECT_EQ(p.command(), cmd::LocatorGetInfo);
    EXPECT_EQ(p.text(), "streets");
    p.answer(-188);
  });

  LOCATOR* l = nullptr;
  ASSERT_EQ(VK_locatorinfo_create(&l), 0);
  ASSERT_EQ(VK_locatorinfo_set_name(l, "streets"), 0);
  ASSERT_EQ(VK_locatorinfo_set_category(l, "Address"), 0);
  ASSERT_EQ(VK_locatorinfo_set_type(l, VK_LOCATOR_DEFINED), 0);
  // Held in a named string because the values array keeps just a pointer into it, which is
  // compared again further down.
  const std::string long_value(254, 'v');
  const char* names[] = {"buildversion", "long", "quote"};
  // Blanks, dollar signs and a lone quote must travel unchanged, as must the value of the greatest
  // length.
  const char* values[] = {"$ Revision: 1.5 $", long_value.c_str(), "\""};
  ASSERT_EQ(VK_locatorinfo_set_property_values(l, 3, names, values), 0);
  EXPECT_EQ(VK_locator_create(c_, l), vak::VK_LOCATOR_EXISTS);

  LOCATOR* found = nullptr;
  ASSERT_EQ(VK_locatorinfo_create(&found), 0);
  ASSERT_EQ(VK_locator_get_info(c_, "streets", found), 0);
  int32_t id = 0, count = 0;
  ASSERT_EQ(VK_locatorinfo_get_id(found, &id), 0);
  EXPECT_EQ(id, 17);
  char** got_names = nullptr;
  char** got_values = nullptr;
  // Hands out arrays that the caller releases together with the count, separately from the locator
  // they were read from.
  ASSERT_EQ(VK_locatorinfo_get_property_values(found, &count, &got_names, &got_values), 0);
  ASSERT_EQ(count, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(got_names[i], names[i]);
    EXPECT_STREQ(got_values[i], values[i]);
  }
  VK_locatorinfo_free_property_values(count, got_names, got_values);
  EXPECT_EQ(VK_locator_delete(c_, id), 0);
  // Looks up into a record that is already filled; the worker's code comes through as sent, and
  // the record is still released once below.
  EXPECT_EQ(VK_locator_get_info(c_, "streets", found), -188);
  VK_locatorinfo_free(found);
  VK_locatorinfo_free(l);
}

// Fills the record with two good properties and then tries one bad set after another, each of
// which must leave the first two in place.
TEST(LocatorRecord, PropertiesAreCopiedWholeOrNotAtAll) {
  LOCATOR l{};
  const char* names[] = {"a", "b"};
  const char* values[] = {"1", "2"};
  ASSERT_EQ(VK_locatorinfo_set_property_values(&l, 2, names, values), 0);
  // Declared outside the table because its rows keep pointers into these strings. Each is one
  // character over the limit that the record has to hold to.
  const std::string too_long_name(33, 'n'), too_long_value(255, 'v');
  struct Case {
    const char* name;
    const char* value;
    int rc;
  };
  const Case refused[] = {{"", "x", -66},
                          {too_long_name.c_str(), "x", -66},
                          {"x", too_long_value.c_str(), -66},
                          {nullptr, "x", -65},
                          {"x", nullptr, -65}};
  for (const Case& c : refused) {
    // The first entry is good and the second bad, so code that stored entries while still checking
    // them would be caught with "kept" in the record.
    const char* n[] = {"kept", c.name};
    const char* v[] = {"kept", c.value};
    EXPECT_EQ(VK_locatorinfo_set_property_values(&l, 2, n, v), c.rc);
    ASSERT_EQ(l.property_count, 2);  // the record keeps its properties
    EXPECT_STREQ(l.property_names[1], "b");
  }
  EXPECT_EQ(VK_locatorinfo_set_property_values(&l, -1, names, values), -66);
  EXPECT_EQ(VK_locatorinfo_set_type(&l, 3), -66);
  EXPECT_EQ(VK_locatorinfo_set_name(&l, std::string(32, 'n').c_str()), -66);
  // With a count of zero null arrays are allowed, and the call empties the record down to a null
  // pointer.
  ASSERT_EQ(VK_locatorinfo_set_property_values(&l, 0, nullptr, nullptr), 0);
  EXPECT_EQ(l.property_count, 0);
  EXPECT_EQ(l.property_names, nullptr);
}

// One conversation over raster columns, rasters, bands and their statistics. The band alters share
// a command, and the mask after the record tells the worker what else follows.
TEST_P(CallsWire, RasterCalls) {
  run([](Peer& p) {
    EXPECT_EQ(p.command(), cmd::RasterColumnCreate);
    // Kept after the create and sent back as the column that is looked up, with an id and a
    // database name added.
    RASTERCOLUMN rc{};
    EXPECT_EQ(CH_read_rastercolumn(p.ch(), &rc), 0);
    EXPECT_STREQ(rc.table_name, "images");
    EXPECT_STREQ(rc.raster_column, "img");
    EXPECT_STREQ(rc.config_keyword, "DEFAULTS");
    p.answer(0);
    EXPECT_EQ(p.command(), cmd::RasterColumnGetByName);
    EXPECT_EQ(p.text(), "images");
    EXPECT_EQ(p.text(), "nosuch");
    p.answer(vak::VK_RASCOL_NOEXIST);
    EXPECT_EQ(p.command(), cmd::RasterColumnGetByName);
    EXPECT_EQ(p.text(), "images");
    EXPECT_EQ(p.text(), "img");
    rc.rastercolumn_id = 3;
    std::snprintf(rc.database_name, sizeof rc.database_name, " vaktest");
    send_code(p, 0);
    EXPECT_EQ(CH_write_rastercolumn(p.ch(), &rc), 0);
    flush(p);
    // Freed only after the reply is written, since the record still needed its reference until
    // then.
    FgCoordRefFree(rc.coordref);
    EXPECT_EQ(p.command(), cmd::RasterColumnDelete);
    EXPECT_EQ(p.text(), "images");
    EXPECT_EQ(p.text(), "img");
    EXPECT_EQ(p.long_value(), 1);
    p.answer(0);
    // RasterGetById and the raster's bands.
    EXPECT_EQ(p.command(), cmd::RasterGetById);
    EXPECT_EQ(p.long_value(), 3);
    EXPECT_EQ(p.long_value(), 11);
    RASTER raster{0, 11, 3, "two bands"};
    send_code(p, 0);
    EXPECT_EQ(CH_write_raster(p.ch(), &raster), 0);
    flush(p);
    RASTERBAND bands[2] = {};
    for (int i = 0; i < 2; ++i) {
      bands[i].rasterband_id = 20 + i;
      bands[i].sequence = i + 1;
      bands[i].raster_id = 11;
      bands[i].rastercolumn_id = 3;
      bands[i].width = 300;
    }
    EXPECT_EQ(p.command(), cmd::RasterBandGetList);
    EXPECT_EQ(p.long_value(), 3);
    EXPECT_EQ(p.long_value(), 11);
    send_code(p, 0);
    // No separate count goes ahead of this list, unlike the layer and version lists; a long
    // written here would be taken for part of the list.
    EXPECT_EQ(CH_write_rasterband_list(p.ch(), bands, 2), 0);
    flush(p);
    // RasterBandAlter with statistics: the band, mask 1, the bin function
    // and count, and the breaks of bin function 5 only.
    for (int32_t function : {1, 5}) {
      EXPECT_EQ(p.command(), cmd::RasterBandAlter);
      RASTERBAND b{};
      EXPECT_EQ(CH_read_rasterband(p.ch(), &b), 0);
      EXPECT_EQ(b.rasterband_id, 21);
      // The flag in the record and the mask behind it have to agree: both announce statistics.
      EXPECT_EQ(b.band_flags & 0x8000, 0x8000);
      EXPECT_EQ(p.long_value(), 1);
      EXPECT_EQ(p.long_value(), function);
      if (function == 1) {
        // Function 1 with no bin count sends a zero and no breaks, so the next word on the channel
        // already belongs to the following command.
        EXPECT_EQ(p.long_value(), 0);
      } else {
        // Three bins have two breaks between them, so exactly two doubles follow the count.
        EXPECT_EQ(p.long_value(), 3);
        double breaks[2] = {};
        EXPECT_EQ(CH_read_lfloat_array(p.ch(), breaks, 2), 0);
        EXPECT_EQ(breaks[1], 200.5);
      }
      p.answer(0);
    }
    // Plain alter: mask 0 and nothing more.
    EXPECT_EQ(p.command(), cmd::RasterBandAlter);
    RASTERBAND b{};
    EXPECT_EQ(CH_read_rasterband(p.ch(), &b), 0);
    // The client clears the statistics bit before this alter. With mask 0 nothing may follow, and
    // the script goes straight on to the next command.
    EXPECT_EQ(p.long_value(), 0);
    p.answer(0);
    // Colour map: mask 2, the size and the bytes.
    EXPECT_EQ(p.command(), cmd::RasterBandAlter);
    EXPECT_EQ(CH_read_rasterband(p.ch(), &b), 0);
    EXPECT_EQ(b.band_flags & 0x2000, 0x2000);
    EXPECT_EQ(p.long_value(), 2);
    // The size comes before the bytes so that the worker knows how much to read; the last byte is
    // checked to show that the whole map arrived.
    EXPECT_EQ(p.long_value(), 6);
    unsigned char map[6] = {};
    EXPECT_EQ(CH_read_block(p.ch(), map, 6), 0);
    EXPECT_EQ(map[5], 6);
    p.answer(0);
    // RasterBandGetStats: the length, then the bytes.
    EXPECT_EQ(p.command(), cmd::RasterBandGetStats);
    EXPECT_EQ(p.long_value(), 3);
    EXPECT_EQ(p.long_value(), 21);
    const unsigned char stats[8] = {0, 0, 0, 8, 'S', 'T', 'A', 'T'};
    send_code(p, 0);
    // The length counts all eight bytes of the block, its first four included.
    EXPECT_EQ(CH_write_long(p.ch(), 8), 0);
    EXPECT_EQ(CH_write_block(p.ch(), stats, 8), 0);
    flush(p);
    EXPECT_EQ(p.command(), cmd::RasterBandGetColorMap);
    EXPECT_EQ(p.long_value(), 3);
    EXPECT_EQ(p.long_value(), 21);
    // Only a code: a refused call brings neither length nor bytes.
    p.answer(-312);
  });

  RASTERCOLUMN* column = nullptr;
  ASSERT_EQ(VK_rascolinfo_create(&column), 0);
  ASSERT_EQ(VK_rascolinfo_set_raster_column(column, "images", "img"), 0);
  ASSERT_EQ(VK_rascolinfo_set_config_keyword(column, "DEFAULTS"), 0);
  EXPECT_EQ(VK_rastercolumn_create(c_, column), 0);
  RASTERCOLUMN found{};
  EXPECT_EQ(VK_rastercolumn_get_info_by_name(c_, "images", "nosuch", &found), vak::VK_RASCOL_NOEXIST);
  ASSERT_EQ(VK_rastercolumn_get_info_by_name(c_, "images", "img", &found), 0);
  EXPECT_EQ(found.rastercolumn_id, 3);
  EXPECT_STREQ(found.database_name, "vaktest");
  VK_rastercolumn_free_info(&found);
  EXPECT_EQ(VK_rastercolumn_delete(c_, "images", "img"), 0);

  RASTER raster{};
  ASSERT_EQ(VK_raster_get_info_by_id(c_, 3, 11, &raster), 0);
  EXPECT_STREQ(raster.description, "two bands");
  RASTERBAND* bands = nullptr;
  int32_t count = 0;
  ASSERT_EQ(VK_raster_get_bands(c_, 3, 11, &bands, &count), 0);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(bands[1].rasterband_id, 21);
  EXPECT_EQ(bands[1].width, 300);
  // Refers into the list, so it is valid only until the list is released near the end.
  RASTERBAND& band = bands[1];
  // The request is kept in the band record until an alter sends it; nothing goes to the worker
  // here.
  ASSERT_EQ(VK_rasbandinfo_set_bin_function(&band, VK_BIN_FUNCTION_DEFAULT, 0, nullptr), 0);
  EXPECT_EQ(VK_rasterband_alter(c_, &band), 0);
  EXPECT_EQ(band.statistics, nullptr);  // the request went with the alter
  const double breaks[2] = {100, 200.5};
  ASSERT_EQ(VK_rasbandinfo_set_bin_function(&band, VK_BIN_FUNCTION_EXPLICIT, 3, breaks), 0);
  EXPECT_EQ(VK_rasterband_alter(c_, &band), 0);
  // The alter used up the request but not the flag, which is taken off by hand so that the next
  // alter is a plain one.
  band.band_flags &= ~0x8000;
  EXPECT_EQ(VK_rasterband_alter(c_, &band), 0);
  const unsigned char map[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(VK_rasterband_set_colormap(c_, &band, map, 6), 0);
  unsigned char* bytes = nullptr;
  int32_t size = 0;
  ASSERT_EQ(VK_rasterband_get_statistics(c_, 3, 21, &bytes, &size), 0);
  ASSERT_EQ(size, 8);
  EXPECT_EQ(std::memcmp(bytes + 4, "STAT", 4), 0);
  // The caller owns the returned block, which is released with free.
  std::free(bytes);
  EXPECT_EQ(VK_rasterband_get_colormap(c_, 3, 21, &bytes, &size), -312);
  // The variable still held the address just freed, so null here shows that the failed call reset
  // it.
  EXPECT_EQ(bytes, nullptr);
  VK_rasterband_free_info_list(bands, count);
  VK_rascolinfo_free(column);
}

// Initialising empties the record but for its raster pointer, and the check then accepts it. The
// table afterwards breaks one condition at a time.
TEST(RasterRecords, RasterValueRecordInitialiseAndCheck) {
  RASTER raster{};
  RASTERATTR attr{};
  attr.raster = &raster;
  // Values that are not zero, so that a reset leaving them alone would show.
  attr.band_count = 3;
  attr.tile_width = 128;
  EXPECT_EQ(VKS_initialize_rasterattr(&attr), 0);
  EXPECT_EQ(attr.raster, &raster);  // kept
  EXPECT_EQ(attr.band_count, 0);
  EXPECT_EQ(attr.tile_width, 0);
  EXPECT_EQ(VKS_rasterattr_ok(&attr), 0);
  EXPECT_EQ(VKS_initialize_rasterattr(nullptr), -65);
  EXPECT_EQ(VKS_rasterattr_ok(nullptr), -65);
  // Each row damages a good record through its function, so a refusal can be traced to the one
  // condition it breaks.
  struct {
    const char* what;
    void (*spoil)(RASTERATTR*, RASTER*);
  } const spoiled[] = {
      {"no raster record", [](RASTERATTR* a, RASTER*) { a->raster = nullptr; }},
      {"description without end", [](RASTERATTR*, RASTER* r) { std::memset(r->description, 'd', 64); }},
      {"negative band count", [](RASTERATTR* a, RASTER*) { a->band_count = -1; }},
      {"negative tile size", [](RASTERATTR* a, RASTER*) { a->tile_height = -8; }},
  };
  for (const auto& s : spoiled) {
    // Both records are made anew in each round, as damage from one row would otherwise make the
    // next one fail for the wrong reason.
    RASTER r{};
    RASTERATTR a{};
    a.raster = &r;
    s.spoil(&a, &r);
    EXPECT_EQ(VKS_rasterattr_ok(&a), -297) << s.what;
  }
}

TEST(RasterRecords, BinFunctionsAndTileOrigin) {
  RASTERBAND band{};
  // Two breaks for three bins. They must rise, so {2, 1} is refused and {1, 2} accepted.
  const double rising[2] = {1, 2}, falling[2] = {2, 1};
  EXPECT_EQ(VK_rasbandinfo_set_bin_function(&band, 2, 0, nullptr), -66);
  EXPECT_EQ(VK_rasbandinfo_set_bin_function(&band, 1, -1, nullptr), -66);
  EXPECT_EQ(VK_rasbandinfo_set_bin_function(&band, 5, 3, falling), -66);
  EXPECT_EQ(VK_rasbandinfo_set_bin_function(&band, 5, 3, nullptr), -65);
  // None of the four refused calls may leave a request behind in the band.
  EXPECT_EQ(band.statistics, nullptr);
  EXPECT_EQ(VK_rasbandinfo_set_bin_function(&band, 5, 3, rising), 0);
  EXPECT_EQ(VK_rasbandinfo_set_bin_function(&band, 1, 0, nullptr), 0);  // replaces it
  VK_rasbandinfo_clear_bin_function(&band);
  EXPECT_EQ(band.statistics, nullptr);

  band.block_origin_x = -180;
  band.block_origin_y = 90;
  // Starts at 1 so that the zeros expected after the failure must have been written by the call.
  double x = 1, y = 1;
  EXPECT_EQ(VKS_rasbandinfo_get_tile_origin(&band, nullptr, &x, &y), -278);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  FgCoordRef* ref = nullptr;
  ASSERT_EQ(FgCoordRefCreate(&ref), 0);
  // A newly made reference is enough for the origin to come back as stored, -180 and 90.
  EXPECT_EQ(VKS_rasbandinfo_get_tile_origin(&band, ref, &x, &y), 0);
  EXPECT_EQ(x, -180);
  EXPECT_EQ(y, 90);
  FgCoordRefFree(ref);
}

// A list whose own count contradicts the count before it cannot be read
// past: the connection is lost and says so on every later call.
TEST_P(CallsWire, AContradictoryListLosesTheConnection) {
  // Uses the peer directly and not the fixture's run, because a lost connection sends no Shutdown
  // for the script to wait for.
  peer_->run([](Peer& p) {
    greeted(p);
    EXPECT_EQ(p.command(), cmd::VersionGetList);
    char* where = nullptr;
    EXPECT_EQ(CH_read_dynamic_string(p.ch(), &where), 0);
    std::free(where);
    VERSION list[3] = {stored_version("a", 1), stored_version("b", 2), stored_version("c", 3)};
    send_code(p, 0);
    // Announces two records while the list that follows holds three.
    EXPECT_EQ(CH_write_long(p.ch(), 2), 0);
    EXPECT_EQ(CH_write_version_list(p.ch(), list, 3), 0);
    flush(p);
  });
  VERSION* list = nullptr;
  int32_t count = 0;
  // The null filter is fine and goes out as an empty string; the failure comes from the counts
  // alone. No partly read list is handed out.
  EXPECT_EQ(VK_version_get_info_list(c_, nullptr, &list, &count), vak::VK_NET_FAILURE);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(VK_state_open(c_, 1), vak::VK_NET_FAILURE);  // nothing more is sent
}

// Runs every TEST_P twice, with 0 for the native channel and 1 for XDR; the lambda gives each run
// a readable suffix. The plain TESTs are not affected.
INSTANTIATE_TEST_SUITE_P(BothChannelKinds, CallsWire, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "Native" : "Xdr"; });

}  // namespace
