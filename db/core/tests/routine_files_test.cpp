// The stored routines' files as embedded: how a file is read, that the
// families hold the routines the presence check looks for, and that the
// texts kept in two places (the revision, the per-registration routines
// inside registration_state_routines) agree.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../src/routine_files.h"
#include "dbcore/routines.h"

namespace {

using dbcore::routines::embedded_routine_files;
using dbcore::routines::parse_routine_file;
using dbcore::routines::routine_def;
using dbcore::routines::routines_of;

// The families in the order of the creation run.
const char* const kFamilies[] = {
    "release.sql", "registry.sql",       "states.sql",   "versions.sql", "spatial_references.sql",
    "layers.sql",  "raster_columns.sql", "metadata.sql", "locators.sql", "vorede.sql"};

// The text between the dollar quotes of a CREATE FUNCTION statement.
std::string body_of(const std::string& sql) {
  // Looks for the first and the last "$vak$", so a body may hold other dollar quotes, such as
  // "$vakq$", without being cut short.
  const std::size_t from = sql.find("$vak$");
  const std::size_t to = sql.rfind("$vak$");
  // With a single marker, find and rfind meet at the same position, so an unclosed body comes back
  // empty just like a missing one.
  if (from == std::string::npos || to <= from) return {};
  // 5 is the length of "$vak$". For "AS $vak$ BEGIN $vak$", from is 3 and to is 15, which leaves
  // the 7 characters " BEGIN ".
  return sql.substr(from + 5, to - from - 5);
}

TEST(RoutineFiles, LinesBecomeOneStatementEach) {
  const struct {
    const char* what;
    const char* text;
    // Pairs of routine name and joined text. The name loses its "vak." prefix but keeps an "@N@"
    // placeholder. An empty list is expected both for an unreadable file and for one without
    // statements, so the parser's result alone does not tell the two apart.
    std::vector<std::pair<std::string, std::string>> statements;
  } kCases[] = {
      {"comments, blank lines and indentation go; lines are joined by one space",
       "-- a comment\n\nCREATE FUNCTION vak.a () RETURNS integer\n  LANGUAGE plpgsql AS $vak$\n"
       "  BEGIN\t \n    RETURN 0;\n  -- inside\n  END\n$vak$;\n",
       {{"a",
         "CREATE FUNCTION vak.a () RETURNS integer LANGUAGE plpgsql AS $vak$ BEGIN RETURN 0; END $vak$"}}},
      {"an option line keeps its line break; two statements",
       "CREATE FUNCTION vak.b (x integer) RETURNS void AS $vak$\n  #variable_conflict use_variable\n"
       "  BEGIN NULL; END\n$vak$;\nCREATE OR REPLACE FUNCTION vak.c@N@ () RETURNS integer AS $vak$ BEGIN "
       "RETURN 1; END $vak$;\n",
       {{"b",
         "CREATE FUNCTION vak.b (x integer) RETURNS void AS $vak$ #variable_conflict use_variable\nBEGIN "
         "NULL; END $vak$"},
        {"c@N@",
         "CREATE OR REPLACE FUNCTION vak.c@N@ () RETURNS integer AS $vak$ BEGIN RETURN 1; END $vak$"}}},
      {"a statement without its end makes the file unreadable",
       "CREATE FUNCTION vak.a () RETURNS integer AS $vak$ BEGIN RETURN 0; END $vak$;\n"
       "CREATE FUNCTION vak.d () RETURNS integer AS $vak$\n  BEGIN RETURN 0; END\n",
       {}},
      {"a statement that makes no routine of schema vak makes the file unreadable",
       "CREATE FUNCTION public.e () RETURNS integer AS $vak$ BEGIN RETURN 0; END $vak$;\n",
       {}},
      {"an empty file", "-- nothing\n", {}},
  };
  for (const auto& c : kCases) {
    std::vector<std::pair<std::string, std::string>> got;
    // Reduced to pairs so that one comparison covers the names, the texts, their number and their
    // order.
    for (const routine_def& d : parse_routine_file(c.text)) got.emplace_back(d.name, d.sql);
    EXPECT_EQ(got, c.statements) << c.what;
  }
}

TEST(RoutineFiles, EveryFileIsReadAndEveryFamilyHasOne) {
  for (const auto& f : embedded_routine_files()) {
    const auto defs = parse_routine_file(f.text);
    EXPECT_FALSE(defs.empty()) << f.name;
    for (const routine_def& d : defs) {
      EXPECT_TRUE(d.sql.starts_with("CREATE ")) << f.name << ": " << d.name;
      // The text ends at the closing quote: the ";" is dropped and the line break before the quote
      // has become one space.
      EXPECT_TRUE(d.sql.ends_with(" $vak$")) << f.name << ": " << d.name;
      // A text with only one "$vak$" could still pass the check above; body_of returns nothing for
      // it, so it fails here.
      EXPECT_FALSE(body_of(d.sql).empty()) << f.name << ": " << d.name;
    }
  }
  for (const char* family : kFamilies) EXPECT_FALSE(routines_of(family).empty()) << family;
  // An unknown file name gives an empty list, not an error.
  EXPECT_TRUE(routines_of("missing.sql").empty());
}

TEST(RoutineFiles, FamiliesHoldTheCheckedRoutinesInCreationOrder) {
  // Joined family by family, so the comparison below also fixes the order: moving a routine within
  // its file or to another family needs the same move in db_routine_names. instance_lock is
  // embedded but skipped here, so that list must not name it.
  std::vector<std::string> names;
  for (const char* family : kFamilies)
    for (const routine_def& d : routines_of(family))
      if (d.name != "instance_lock") names.push_back(d.name);
  EXPECT_EQ(names, db_routine_names());
  EXPECT_EQ(static_cast<int>(names.size()), DB_ROUTINE_COUNT);
}

TEST(RoutineFiles, ReleaseRoutineAnswersTheRevisionOfTheCode) {
  const auto& release = routines_of("release.sql");
  // Stops the test here, since front() on an empty list is undefined.
  ASSERT_FALSE(release.empty());
  EXPECT_EQ(release.front().name, "release_procedure");
  // The ";" closes the number, so revision 12 is not found inside 123. Raising DB_ROUTINE_REVISION
  // therefore needs the same change in release.sql.
  EXPECT_NE(release.front().sql.find("revision := " + std::to_string(DB_ROUTINE_REVISION) + ";"),
            std::string::npos)
      << release.front().sql;
}

// registration_state_routines makes the per-registration routines of any
// id from the same texts as the administrator's direct run: their drops,
// then (when asked) each text quoted with its own dollar quote.
TEST(RoutineFiles, RegistrationStateRoutinesHoldTheRegistrationTexts) {
  // Passing the placeholder itself as the id keeps the texts as templates, which is how the
  // routine holds them.
  const auto texts = db_registration_routine_texts("@N@");
  ASSERT_EQ(texts.size(), 7u);
  std::string drops, makes;
  for (const db_routine_text& t : texts) {
    std::string sql = t.sql;
    // An inner "$vak$" would end the body of the surrounding routine, which uses that quote
    // itself. "$vakr$" does not contain "$vak$", so searching again from the same position moves
    // on to the next marker.
    for (std::size_t at = sql.find("$vak$"); at != std::string::npos; at = sql.find("$vak$", at))
      sql.replace(at, 5, "$vakr$");
    // PostgreSQL folds unquoted names to lower case, so the catalog lookup compares lowered names
    // and replaces "@n@", while the DROP replaces "@N@". With n = '7', VAK_stateid_get@N@ is
    // looked up as vak_stateid_get7.
    drops +=
        "IF EXISTS (SELECT 1 FROM pg_proc p WHERE p.pronamespace = 'vak'::regnamespace AND p.proname = "
        "replace(lower('" +
        t.name + "'), '@n@', n)) THEN EXECUTE replace('DROP FUNCTION vak." + t.name +
        "', '@N@', n); END IF; ";
    // A third quote, "$vakq$", wraps each text, because "$vak$" encloses the whole routine and
    // "$vakr$" the inner body.
    makes += "EXECUTE replace($vakq$" + sql +
             "$vakq$, '@N@', n); EXECUTE replace('GRANT EXECUTE ON FUNCTION vak." + t.name +
             " TO PUBLIC', '@N@', n); ";
  }
  // The pointer is used after the loop, which needs routines_of to hand out a list that outlives
  // the call.
  const routine_def* routine = nullptr;
  for (const routine_def& d : routines_of("registry.sql"))
    if (d.name == "registration_state_routines") routine = &d;
  ASSERT_NE(routine, nullptr);
  // Matched as one unbroken string, so the order of the texts and each space count. The drops
  // stand before the make_them test: 0 only drops, another value drops and then makes the routines
  // again.
  EXPECT_NE(routine->sql.find(" END IF; " + drops + "IF make_them = 0 THEN RETURN 0; END IF; " + makes +
                              "RETURN 0; END $vak$"),
            std::string::npos)
      << routine->sql;

  // With an id, every name and text carries it.
  const auto seven = db_registration_routine_texts("7");
  const char* const kNames[] = {"VAK_stateid_get7",         "VAK_lineageid_get7", "VAK_diffid_get7",
                                "VAK_logid_get7",           "VAK_lineageid_set7", "VAK_lineagename_get7",
                                "VAK_diff_lineagename_get7"};
  ASSERT_EQ(seven.size(), std::size(kNames));
  for (std::size_t i = 0; i < seven.size(); ++i) {
    EXPECT_EQ(seven[i].name, kNames[i]);
    // The " (" behind the name ends it, so an id of 7 cannot be taken for the start of 70.
    EXPECT_NE(seven[i].sql.find("FUNCTION vak." + std::string(kNames[i]) + " ("), std::string::npos);
    EXPECT_EQ(seven[i].sql.find("@N@"), std::string::npos) << seven[i].sql;
  }
}

}  // namespace
