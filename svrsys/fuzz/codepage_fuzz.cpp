// The code-page converters and case folding over arbitrary bytes. The first
// byte picks the converter, the second the spare room of the buffer; the
// rest is the text. A converter must stay inside the capacity it is given
// (refusing a text that would not fit), and folding inside the text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "svrsys/codepage.h"

namespace {

using Converter = int (*)(char*, size_t, size_t, const int32_t*, size_t*);

const Converter kConverters[] = {CODEPAGE_convert_bytemap, CODEPAGE_convert_sjis_to_euc,
                                 CODEPAGE_convert_euc_to_sjis, CODEPAGE_convert_big5_to_euctw,
                                 CODEPAGE_convert_euctw_to_big5};

// A multibyte page's record, for the folding and lead-byte rules.
CODEPAGE_INFO record_of(const char* page) {
  CODEPAGE_INFO record{};
  for (int i = 0; i < kCodepageNameCount; ++i)
    if (std::strcmp(kCodepageNames[i], page) == 0) record.own.id = i + 1;
  record.own.cpg_class = CODEPAGE_class_of(record.own.id);
  std::strncpy(record.own.name, page, sizeof record.own.name - 1);
  return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t length = size - 2;
  const size_t capacity = length + data[1] % 16;
  // The byte map of a single-byte pair: every high byte to another.
  int32_t map[128];
  for (int i = 0; i < 128; ++i) map[i] = 0x80 + ((i * 37 + data[0]) & 0x7F);

  const Converter convert = kConverters[(data[0] & 0x7F) % std::size(kConverters)];
  std::vector<char> buffer(capacity + 1);
  std::memcpy(buffer.data(), data + 2, length);
  size_t out_length = 0;
  if (convert(buffer.data(), length, capacity, map, &out_length) == 0 && out_length > capacity)
    __builtin_trap();

  static const char* const kPages[] = {"sjis", "big5", "tw_euc", "jpn_euc", "1252"};
  const CODEPAGE_INFO record = record_of(kPages[(data[0] >> 4) % std::size(kPages)]);
  std::string text(reinterpret_cast<const char*>(data + 2), length);
  text = text.c_str();
  VKS_ToUpper(text.data(), &record);
  VKS_ToLower(text.data(), &record);
  for (size_t i = 0; i + 1 < text.size(); ++i)
    CODEPAGE_isleadbyte(&record, static_cast<unsigned char>(text[i]),
                        static_cast<unsigned char>(text[i + 1]));
  return 0;
}
