// The four printers: code texts, the note, and the DBMS lines after -51.
#include <string>

#include <gtest/gtest.h>

#include "dbcore/connection.h"
#include "vakadm/printers.h"

namespace {

// Compares the exact standard error text of the printers for given status codes. Fixed calls go
// through printed(), whose plain function pointer accepts only lambdas without captures. The DBMS
// test needs its loop variables, so it brackets each call with the capture itself, feeding the
// same error record to both printer families.
std::string printed(void (*print)()) {
  ::testing::internal::CaptureStderr();
  print();
  return ::testing::internal::GetCapturedStderr();
}

TEST(Printers, CodeTextAndNote) {
  EXPECT_EQ(printed([] { vakprep_print_error(0, "n"); }), "Error: Success (0).\nError: n\n");
  EXPECT_EQ(printed([] { vakprep_print_error(1, "n"); }), "Error: Operation Failed (1).\nError: n\n");
  EXPECT_EQ(printed([] { locator_print_text(-37, "x"); }),
            "\tError: DBMS table not found (-37).\n\tError: x\n");
  EXPECT_EQ(printed([] { vakprep_print_error(-1005, "w"); }),
            "Error: No rows were updated (-1005).\nError: w\n");
  EXPECT_EQ(printed([] { vakprep_print_error(-9999, "n"); }),
            "Error: Unknown status code (-9999).\nError: n\n");
}

TEST(Printers, DbmsLinesOnlyForMinus51) {
  // An empty message falls back to the native code, giving "DBMS error (7)", and a text adds a
  // second line only when it is not empty.
  const struct {
    const char* message;
    const char* text;
    const char* lines;
  } cases[] = {
      {"", "", "DBMS error (7)\n"},
      {"relation missing", "", "relation missing\n"},
      {"relation missing", "42P01", "relation missing\n42P01\n"},
  };
  const std::string head = "Error: Underlying DBMS error (-51).\nError: n\n";
  for (const auto& c : cases) {
    // A fresh connection for each case keeps one case's message and text out of the next.
    db_connection connection;
    connection.xerr.native = 7;
    std::snprintf(connection.xerr.message, sizeof connection.xerr.message, "%s", c.message);
    std::snprintf(connection.xerr.text, sizeof connection.xerr.text, "%s", c.text);
    ::testing::internal::CaptureStderr();
    vakprep_print_dbms_error(&connection, -51, "n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), head + c.lines);

    const VakprepExtError ext{7, c.message, c.text};
    ::testing::internal::CaptureStderr();
    // The locator printer indents its two leading lines with a tab, but the DBMS lines start at
    // the margin.
    locator_print_error(-51, "n", &ext);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "\tError: Underlying DBMS error (-51).\n\tError: n\n" + std::string(c.lines));

    ::testing::internal::CaptureStderr();
    // The connection still carries the filled error record, so this shows that the code, not the
    // record, decides whether DBMS lines appear.
    vakprep_print_dbms_error(&connection, -37, "n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: DBMS table not found (-37).\nError: n\n");
  }
  // The client connection's record could not be fetched: no DBMS lines.
  ::testing::internal::CaptureStderr();
  // A null record also drops the native code fallback, leaving just the two leading lines.
  locator_print_error(-51, "n", nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "\tError: Underlying DBMS error (-51).\n\tError: n\n");
}

}  // namespace
