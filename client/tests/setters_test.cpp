// The text setters of the client's records: a text that fits its field is
// taken whole; one byte more is refused (-66) and the field keeps the value
// it held, so that an application that goes on after the refusal still
// sends what it set before.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "client/layer_calls.h"
#include "client/locator_calls.h"
#include "client/registration_calls.h"
#include "client/version_calls.h"
#include "svrsys/status.h"

namespace {

// Holds one record of each kind and runs every text setter of a table against it. For each setter
// the test stores a short text, tries one byte too many, stores the longest allowed text, and
// tries one byte too many again, reading the field back after each step. The table hides the
// differences between the records: some fields are read through a getter, others directly. A new
// text field needs only a new row.
struct Records {
  LOCATOR locator{};
  // Held by pointer because VK_layerinfo_create allocates the layer; the other records are plain
  // members that start zeroed.
  LAYER* layer = nullptr;
  REGISTRATION registration{};
  VERSION version{};
  // EXPECT and not ASSERT: a fatal assertion returns from the function, which a constructor does
  // not allow.
  Records() { EXPECT_EQ(VK_layerinfo_create(&layer), 0); }
  ~Records() { VK_layerinfo_free(layer); }
  // A copy would share the layer pointer, and both destructors would free it.
  Records(const Records&) = delete;
  Records& operator=(const Records&) = delete;
};

struct Setter {
  const char* what;
  // Counted without the terminator, so it is one less than the size of the field.
  int longest;  // the longest text the field takes
  std::function<int(Records&, const char*)> set;
  // Returns a string of its own, so the value outlives the local array it is read into.
  std::function<std::string(const Records&)> get;
};

// Each length comes from the same constant or field that sets the room, so the rows follow when a
// field is resized.
const Setter kSetters[] = {
    {"locator name", VK_LOCATOR_NAME_SIZE - 1,
     [](Records& r, const char* t) { return VK_locatorinfo_set_name(&r.locator, t); },
     [](const Records& r) {
       // The getter gets a buffer as large as the field, so even the longest text comes back whole
       // with its terminator.
       char out[VK_LOCATOR_NAME_SIZE];
       EXPECT_EQ(VK_locatorinfo_get_name(&r.locator, out), 0);
       return std::string(out);
     }},
    {"locator category", VK_LOCATOR_NAME_SIZE - 1,
     [](Records& r, const char* t) { return VK_locatorinfo_set_category(&r.locator, t); },
     [](const Records& r) {
       char out[VK_LOCATOR_NAME_SIZE];
       EXPECT_EQ(VK_locatorinfo_get_category(&r.locator, out), 0);
       return std::string(out);
     }},
    {"locator description", VK_LOCATOR_DESCRIPTION_SIZE - 1,
     [](Records& r, const char* t) { return VK_locatorinfo_set_description(&r.locator, t); },
     [](const Records& r) {
       char out[VK_LOCATOR_DESCRIPTION_SIZE];
       EXPECT_EQ(VK_locatorinfo_get_description(&r.locator, out), 0);
       return std::string(out);
     }},
    {"layer keyword", static_cast<int>(sizeof(LAYER::config_keyword)) - 1,
     [](Records& r, const char* t) { return VK_layerinfo_set_config_keyword(r.layer, t); },
     [](const Records& r) { return std::string(r.layer->config_keyword); }},
    {"registration keyword", static_cast<int>(sizeof(REGISTRATION::config_keyword)) - 1,
     [](Records& r, const char* t) { return VK_reginfo_set_config_keyword(&r.registration, t); },
     [](const Records& r) { return std::string(r.registration.config_keyword); }},
    {"version description", static_cast<int>(sizeof(VERSION::description)) - 1,
     [](Records& r, const char* t) { return VK_versioninfo_set_description(&r.version, t); },
     [](const Records& r) {
       char out[sizeof(VERSION::description)];
       EXPECT_EQ(VK_versioninfo_get_description(&r.version, out), 0);
       return std::string(out);
     }},
};

// Both starting points count: a field with a short text and one that is already full.
TEST(Setters, ATextOneByteTooLongIsRefusedAndTheOldValueKept) {
  for (const Setter& s : kSetters) {
    SCOPED_TRACE(s.what);
    // New records for each setter, so that no value from an earlier row can satisfy a check.
    Records r;
    ASSERT_EQ(s.set(r, "kept"), 0);
    // For a field of 32 bytes this would be 31 letters, and `over` 32. Cutting `over` to fit would
    // give exactly `longest`, so the first refusal is tested while the field holds "kept", where a
    // cut would show.
    const std::string longest(static_cast<size_t>(s.longest), 'n');
    const std::string over = longest + "o";
    EXPECT_EQ(s.set(r, over.c_str()), vak::VK_INVALID_PARAM_VALUE);
    EXPECT_EQ(s.get(r), "kept");
    ASSERT_EQ(s.set(r, longest.c_str()), 0);
    EXPECT_EQ(s.get(r), longest);
    EXPECT_EQ(s.set(r, over.c_str()), vak::VK_INVALID_PARAM_VALUE);
    // The field is now full to its last byte. The refusal must leave both the text and its
    // terminator as they were.
    EXPECT_EQ(s.get(r), longest);
  }
}

}  // namespace
