// Id lists rewritten into parameters, and the stream's copy of a query
// description.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/records.h"
#include "dbcore/query_text.h"
#include "dbcore/stream.h"
#include "svrsys/status.h"

namespace {

// A client's clause is run only as one statement: a ";" outside literals
// and comments, or a text the server would read otherwise than this check,
// is refused.
TEST(SingleStatement, SemicolonsOutsideLiteralsAndComments) {
  const struct {
    const char* text;
    bool single;
  } cases[] = {
      {"object_type = 1", true},
      {"name = 'a;b' AND owner = 'O''Neil;'", true},
      {"\"odd;name\" = 1", true},
      {"a = 1 -- trailing; comment", true},
      {"a = 1 /* one; /* nested; */ still; */ AND b = 2", true},
      {"a = $$x;y$$ AND b = $tag$ ; $$ $tag$", true},
      {"a = E'it\\'s; fine'", true},
      {"a = $1", true},
      // A backslash in a plain literal reads the same with
      // standard_conforming_strings on or off as long as it escapes no quote.
      {"a = '\\x0102' AND b = 'c:\\dir'", true},
      // A text the two settings would split differently is refused, whether
      // or not either reading holds a second statement.
      {"a = 'c:\\dir\\'", false},
      {"name = 'a\\'' ) ; DROP TABLE t; --'", false},
      {"a = '\\' -- '", false},
      {"1=1; CREATE TABLE t (a int); SELECT 1", false},
      {"a = 1;", false},
      {"a = 'open", false},
      {"a = 1 /* open /* */ ;", false},
      {"a = 1 /* /* */ ' */ ; CREATE TABLE t (); '", false},
      {"a = $a$'$a$; CREATE TABLE t (); SELECT $a$'$a$", false},
      {"a = $a$ open", false},
      {"a = 1 -- x\r; CREATE TABLE t ()", false},
      {"a = '\\'; CREATE TABLE t (); SELECT '", false},
      {"a = date'\\''; CREATE TABLE t (); SELECT '1'", false},
      {"a = 1e'\\''; CREATE TABLE t (); SELECT '1'", false},
      {"a$b$; CREATE TABLE t (); SELECT $b$", false},
      // A "$" inside a name or key word opens no dollar quote; behind a
      // closing quote of any kind, a number, a parameter or an operator,
      // "$tag$" opens one, as the server's scanner reads it.
      {"x$a$ = 1 -- $a$; CREATE TABLE t ()", true},
      {"a$$b$$ = 1 -- $$; CREATE TABLE t ()", true},
      {"x_1$ = 2 -- $; CREATE TABLE t ()", true},
      {"LANGUAGE $l$plpgsql$l$$b$BEGIN END -- $b$; CREATE TABLE t (i int", false},
      {"a = 'x'$b$ -- $b$; CREATE TABLE t ()", false},
      {"a = \"x\"$b$ -- $b$; CREATE TABLE t ()", false},
      {"a = E'x'$b$ -- $b$; CREATE TABLE t ()", false},
      {"a = 1$a$ -- $a$; CREATE TABLE t ()", false},
      {"a = 15$a$ -- $a$; CREATE TABLE t ()", false},
      {"a = .5$a$ -- $a$; CREATE TABLE t ()", false},
      {"a = 1.$a$ -- $a$; CREATE TABLE t ()", false},
      {"a = 1.5e3$a$ -- $a$; CREATE TABLE t ()", false},
      {"a = $1$a$ -- $a$; CREATE TABLE t ()", false},
      {"a = 'x' ||$a$ -- $a$; CREATE TABLE t ()", false},
      {"a = $_$x$_$$e$ -- $e$; CREATE TABLE t ()", false},
      {"a = $x$;$x$$y$;$y$", true},
      {"a = 1e3 AND b = $2 AND c = $x$1$x$", true},
      {"a = 1$ AND b = $", true},  // no tag: a lone "$"
      {"a = $1$$", false},         // "$$" behind a parameter opens, unclosed
      // Behind "1e" the server reads trailing junk and refuses the whole
      // text; no dollar quote opens there.
      {"a = 1e$a$ -- $a$; CREATE TABLE t ()", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(db_is_single_statement(c.text), c.single);
  }
  EXPECT_FALSE(db_is_single_statement(std::string_view("a = 1\0; DROP TABLE t", 20)));
}

// A statement's end: the blanks, semicolons and comments behind its last
// word are left out, nothing inside literals, names or before the end.
TEST(QueryText, StatementWithoutWhatFollowsItsEnd) {
  const struct {
    const char* text;
    const char* statement;
  } cases[] = {
      {"SELECT 1", "SELECT 1"},
      {"SELECT 1 ;\n ", "SELECT 1"},
      {"SELECT 1 -- c", "SELECT 1"},
      {"SELECT 1 -- c;", "SELECT 1"},
      {"SELECT 1; -- c\n/* d /* e */ */ ;", "SELECT 1"},
      {"-- c\nSELECT 1 -- d\nFROM t -- e", "-- c\nSELECT 1 -- d\nFROM t"},
      {"SELECT '-- c'", "SELECT '-- c'"},
      {"SELECT 'a;' -- b", "SELECT 'a;'"},
      {"SELECT \"x -- y\"", "SELECT \"x -- y\""},
      {"SELECT $$-- x$$ /* y */", "SELECT $$-- x$$"},
      {"SELECT 1; SELECT 2 -- c", "SELECT 1; SELECT 2"},  // still two statements
      {"SELECT 'open -- c", "SELECT 'open -- c"},         // left open: as it is
      {"SELECT 1 AS x$a$ ; -- $a$", "SELECT 1 AS x$a$"},
      {"SELECT 1.5e3, $1 ;", "SELECT 1.5e3, $1"},
      {"SELECT 'a'$b$;$b$ ;", "SELECT 'a'$b$;$b$"},
      {"-- only a comment", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(db_statement_without_end(c.text), c.statement);
  }
}

// A client's where clause as it goes into SQL: the leading "where" word and
// whatever follows its last word go, so that text added behind it stays
// outside any comment; nothing of the condition itself changes.
TEST(QueryText, WhereBodyEndsAtItsLastWord) {
  const struct {
    const char* where;
    const char* body;
  } cases[] = {
      {nullptr, ""},
      {"", ""},
      {" \t\r\n", ""},
      {"--", ""},
      {"-- ", ""},
      {"/* nothing */", ""},
      {"where -- nothing", ""},
      {"WHERE", ""},
      {"1=1", "1=1"},
      {"1=1 --", "1=1"},
      {"1=1 -- ", "1=1"},
      {"1=1 -- a comment;", "1=1"},
      {"1=1 ; ", "1=1"},
      {"\n where a = 1 /* b */ -- c\n", "a = 1"},
      {"WHERE(a = 1)", "(a = 1)"},
      {"where_id = 2 --", "where_id = 2"},
      {"a = '--' -- b", "a = '--'"},
      {"-- first\na = 1", "-- first\na = 1"},
      {"a = 1 -- b\nOR a = 2 --", "a = 1 -- b\nOR a = 2"},
      {"a = 'open --", "a = 'open --"},  // left open: as it is, and refused
      {"where/**/1=1", "/**/1=1"},
      {"WHERE-- c\n1=1;", "-- c\n1=1"},
      {"where\"a\" = 1", "\"a\" = 1"},
      {"where'x' = b", "'x' = b"},
      {"where$x = 1", "where$x = 1"},  // a "$" goes on with the name
      {"wherex = 1", "wherex = 1"},
      {"a = e'x' OR b = E'y' OR c = 'e' OR d = type'z'", "a = E'x' OR b = E'y' OR c = 'e' OR d = type'z'"},
      {"a = 'e''x' -- e'", "a = 'e''x'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where == nullptr ? "null" : c.where);
    EXPECT_EQ(db_where_body(c.where), c.body);
  }
  EXPECT_FALSE(db_is_single_statement(db_where_body("a = 'open --")));
}

// One verdict per where text, the server's: taken when it reads the text
// as one condition, refused when a part of it would run as a statement of
// its own. Lower- and upper-case escape literals read alike.
TEST(QueryText, WhereTextsReadAsTheServerReadsThem) {
  const struct {
    const char* where;
    bool taken;
  } cases[] = {
      {"id = 1", true},
      {"id = 1;", true},
      {"id = 1 ; ;", true},
      {"id = 1 -- done", true},
      {"id = 1 /* done */", true},
      {"where/**/id = 1", true},
      {"where /* a */ id = 1 -- b", true},
      {"name = e'\\\\\\'; x'", true},
      {"name = E'\\\\\\'; x'", true},
      {"name = e'\\\\'; DELETE FROM t; --'", false},
      {"name = U&'d\\0061t'", true},
      {"name = 'a\\'; DELETE FROM t; --'", false},
      {"id = 1; DELETE FROM t", false},
      {"id = 1 /* left open", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    EXPECT_EQ(db_is_single_statement(db_where_body(c.where)), c.taken);
  }
}

// A COPY whose rows travel to or from the client, and what only looks like
// one.
TEST(QueryText, CopyWithTheClient) {
  const struct {
    const char* text;
    bool with_client;
  } cases[] = {
      {"COPY t TO STDOUT", true},          {"copy t to stdout with (format csv)", true},
      {"COPY (SELECT 1) TO STDOUT", true}, {"/* c */ COPY t (a, b) FROM stdin", true},
      {"COPY t FROM /* c */ STDIN", true}, {"Copy t TO STDIN", true},
      {"COPY t TO '/tmp/x'", false},       {"COPY (SELECT a FROM stdin) TO '/tmp/x'", false},
      {"COPY t TO PROGRAM 'cat'", false},  {"SELECT 'COPY t TO STDOUT'", false},
      {"SELECT copy FROM stdout", false},  {"-- COPY t TO STDOUT\nSELECT 1", false},
      {"COPY t TO \"stdout\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(db_copy_with_client(c.text), c.with_client);
  }
}

struct Rewrite {
  const char* text;
  std::vector<int32_t> ids;  // empty: nothing is produced
  const char* rewritten;
};

TEST(IdInList, RewritesOnlyPlainIdLists) {
  const Rewrite cases[] = {
      {"objectid IN (1,2,3) AND code IN ('a','b')", {1, 2, 3}, "objectid IN (?,?,?)  AND code IN ('a','b')"},
      {"objectid IN ( 7 , -8 )", {7, -8}, "objectid IN (?,?) "},
      {"t.objectid IN (9)", {9}, "t.objectid IN (?) "},
      {"objectid IN (SELECT o FROM t) OR objectid IN (4, 5)",
       {4, 5},
       "objectid IN (SELECT o FROM t) OR objectid IN (?,?) "},
      {"objectid IN (SELECT o FROM t)", {}, nullptr},
      {"objectid IN (1, abs(2))", {}, nullptr},       // an expression is not an id
      {"objectid IN (1, 99999999999)", {}, nullptr},  // beyond int32
      {"objectid IN ('1')", {}, nullptr},
      {"objectid IN ()", {}, nullptr},
      {"objectid IN (1", {}, nullptr},     // no closing parenthesis
      {"myobjectid IN (1)", {}, nullptr},  // another column
      {"objectid = 1", {}, nullptr},
  };
  for (const auto& c : cases) {
    int32_t count = -1;
    int32_t* ids = nullptr;
    char** marks = nullptr;
    char* text = nullptr;
    ASSERT_EQ(db_parse_id_in_list(c.text, "objectid", &count, &ids, &marks, &text), 0) << c.text;
    EXPECT_EQ(std::vector<int32_t>(ids, ids + count), c.ids) << c.text;
    if (c.rewritten == nullptr) {
      EXPECT_EQ(text, nullptr) << c.text;
      EXPECT_EQ(marks, nullptr) << c.text;
    } else {
      ASSERT_NE(text, nullptr) << c.text;
      EXPECT_STREQ(text, c.rewritten);
      for (int32_t i = 0; i < count; ++i) EXPECT_STREQ(marks[i], "?");
    }
    std::free(ids);
    std::free(marks);
    std::free(text);
  }
}

TEST(IdInList, ArgumentsAndLists) {
  int32_t count = 0;
  int32_t* ids = nullptr;
  char** marks = nullptr;
  char* text = nullptr;
  EXPECT_EQ(db_parse_id_in_list(nullptr, "objectid", &count, &ids, &marks, &text), vak::VK_INVALID_POINTER);
  EXPECT_EQ(db_parse_id_list(nullptr, &count, &ids, &marks), vak::VK_FAILURE);
  EXPECT_EQ(db_parse_id_list(" x", &count, &ids, &marks), vak::VK_INVALID_PARAM_VALUE);
  EXPECT_EQ(ids, nullptr);
  ASSERT_EQ(db_parse_id_list(" 10,+20, 2147483647,-2147483648", &count, &ids, &marks), 0);
  EXPECT_EQ(std::vector<int32_t>(ids, ids + count),
            (std::vector<int32_t>{10, 20, 2147483647, -2147483647 - 1}));
  std::free(ids);
  std::free(marks);
}

// A caller's description with every clause present.
struct Description {
  char table1[16] = "parcels", table2[16] = "gis.roads";
  char* tables[2] = {table1, table2};
  char column1[16] = "shape", column2[16] = "name";
  char* columns[2] = {column1, column2};
  char where[32] = "code = 'a'";
  char by[32] = "order by name";
  char hint1[16] = "FIRST_ROWS", hint2[16] = "INDEX(x)";
  char* hints[2] = {hint1, hint2};
  char logfile[16] = "log1";
  VK_QUERYINFO info{};
  Description() {
    info.num_columns = 2;
    info.columns = columns;
    info.construct.num_tables = 2;
    info.construct.tables = tables;
    info.construct.where_clause = where;
    info.query_type = 3;
    info.by_clause = by;
    info.num_hints = 2;
    info.hints = hints;
    info.logfile_name = logfile;
    info.further_value = 17;
  }
};

TEST(QueryInfo, TheStreamKeepsItsOwnCopy) {
  db_stream stream;
  EXPECT_EQ(db_stream_set_query_info(&stream, nullptr), vak::VK_INVALID_QUERYINFO_OBJECT);
  {
    Description d;
    ASSERT_EQ(db_stream_set_query_info(&stream, &d.info), 0);
    std::strcpy(d.table1, "changed");
    std::strcpy(d.where, "changed");
  }
  ASSERT_NE(stream.query_info, nullptr);
  const VK_QUERYINFO& copy = stream.query_info->info;
  EXPECT_EQ(copy.num_columns, 2);
  EXPECT_STREQ(copy.columns[1], "name");
  EXPECT_EQ(copy.query_type, 3);
  EXPECT_STREQ(copy.by_clause, "ORDER BY NAME");
  ASSERT_EQ(copy.num_hints, 2);
  EXPECT_STREQ(copy.hints[1], "INDEX(x)");
  EXPECT_STREQ(copy.logfile_name, "log1");
  EXPECT_EQ(copy.further_value, 17);
  EXPECT_EQ(stream.table_count, 2);
  EXPECT_EQ(stream.table_names, copy.construct.tables);
  EXPECT_STREQ(stream.table_names[0], "parcels");
  EXPECT_STREQ(stream.table_names[1], "gis.roads");
  EXPECT_STREQ(stream.where_clause, "code = 'a'");
}

TEST(QueryInfo, AbsentAndEmptyClausesStayNull) {
  db_stream stream;
  Description d;
  d.where[0] = '\0';
  d.info.by_clause = nullptr;
  d.info.logfile_name = d.logfile;
  d.logfile[0] = '\0';
  d.hints[0] = nullptr;  // hints are copied only when the first is present
  d.info.num_columns = 0;
  d.info.columns = nullptr;
  ASSERT_EQ(db_stream_set_query_info(&stream, &d.info), 0);
  const VK_QUERYINFO& copy = stream.query_info->info;
  EXPECT_EQ(copy.construct.where_clause, nullptr);
  EXPECT_EQ(stream.where_clause, nullptr);
  EXPECT_EQ(copy.by_clause, nullptr);
  EXPECT_EQ(copy.logfile_name, nullptr);
  EXPECT_EQ(copy.hints, nullptr);
  EXPECT_EQ(copy.num_hints, 0);
  EXPECT_EQ(copy.columns, nullptr);
}

TEST(QueryInfo, RefusedDescriptionsLeaveTheStreamAsItWas) {
  db_stream stream;
  Description good;
  ASSERT_EQ(db_stream_set_query_info(&stream, &good.info), 0);
  const db_query_info* before = stream.query_info.get();

  const std::string long_table(259, 't');  // one byte more than a table slot holds
  const std::string long_hint(1025, 'h');
  struct Bad {
    const char* what;
    void (*spoil)(Description&, const std::string&, const std::string&);
  };
  const Bad cases[] = {
      {"table too long", [](Description& d, const std::string& t,
                            const std::string&) { d.tables[1] = const_cast<char*>(t.c_str()); }},
      {"hint too long", [](Description& d, const std::string&,
                           const std::string& h) { d.hints[1] = const_cast<char*>(h.c_str()); }},
      {"negative table count",
       [](Description& d, const std::string&, const std::string&) { d.info.construct.num_tables = -1; }},
      {"count without array",
       [](Description& d, const std::string&, const std::string&) { d.info.columns = nullptr; }},
  };
  for (const auto& c : cases) {
    Description d;
    c.spoil(d, long_table, long_hint);
    EXPECT_EQ(db_stream_set_query_info(&stream, &d.info), vak::VK_INVALID_PARAM_VALUE) << c.what;
    EXPECT_EQ(stream.query_info.get(), before) << c.what;
    EXPECT_EQ(stream.table_count, 2) << c.what;
    EXPECT_STREQ(stream.where_clause, "code = 'a'") << c.what;
  }
  // A table name of 258 bytes fits.
  Description d;
  const std::string fits(258, 't');
  d.tables[0] = const_cast<char*>(fits.c_str());
  ASSERT_EQ(db_stream_set_query_info(&stream, &d.info), 0);
  EXPECT_EQ(std::string(stream.table_names[0]), fits);
}

}  // namespace
