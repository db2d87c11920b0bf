// The dispatch table: every command code of the protocol reaches a handler of
// its own, except the codes kUnsupportedCommands lists, which answer -88.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <gtest/gtest.h>

#include "protocol/commands.h"
#include "vakworker/dispatch.h"

namespace {

using vak::worker::command_handlers;
using vak::worker::kUnsupportedCommands;
using vak::worker::SV_not_supported;

bool listed_unsupported(int32_t code) {
  return std::find(kUnsupportedCommands.begin(), kUnsupportedCommands.end(), code) !=
         kUnsupportedCommands.end();
}

TEST(Dispatch, EveryCodeHasAHandlerOrIsListedAsUnsupported) {
  const vak::worker::CommandTable& table = command_handlers();
  ASSERT_EQ(table.size(), static_cast<size_t>(vak::command::kCount));
  for (int32_t code = 0; code < vak::command::kCount; ++code) {
    const auto handler = table[static_cast<size_t>(code)];
    ASSERT_NE(handler, nullptr) << CH_command_names[code];
    if (listed_unsupported(code)) {
      EXPECT_EQ(handler, &SV_not_supported) << CH_command_names[code] << " is listed as unsupported";
    } else {
      EXPECT_NE(handler, &SV_not_supported) << CH_command_names[code] << " has no handler";
    }
  }
}

}  // namespace
