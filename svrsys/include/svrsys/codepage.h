// Code pages of a connection: which code page the server's texts are in (its
// own, "native", code page), which one the client's are in, whether texts
// must be converted between the two, and in-place converters both ways; and
// case folding of names that never touches the bytes of multibyte characters.
//
// Code-page ids are positions (from 1) in the built-in list of 46 names
// (kCodepageNames); id 48 "th" is the machine's Thai code page and id 0 a name
// that was not found. Classes: 1 single-byte, 2 double-byte (a byte of 0x80 and
// above starts a two-byte character), 4 EUC with four-byte sequences (EUC-TW).
//
// Files under the instance home ($VAKHOME/locale/codepage): "codepage.txt"
// (one line per code page: list name, then its name for each of the DBMS kinds
// 1 to 6) and "<list name>.txt" per single-byte code page (128 lines
// "XX UUUU" in byte order from 0x80; UUUU = FFFD marks a byte the code page
// does not define).
//
// A record is prepared and used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Classes of code pages.
inline constexpr int32_t CODEPAGE_CLASS_SINGLE = 1;
inline constexpr int32_t CODEPAGE_CLASS_DOUBLE = 2;
inline constexpr int32_t CODEPAGE_CLASS_EUC4 = 4;

// Ids with a meaning of their own.
inline constexpr int32_t CODEPAGE_ID_BIG5 = 1;
inline constexpr int32_t CODEPAGE_ID_TW_EUC = 2;
inline constexpr int32_t CODEPAGE_ID_ZH = 3;
inline constexpr int32_t CODEPAGE_ID_SJIS = 4;
inline constexpr int32_t CODEPAGE_ID_JPN_EUC = 5;
inline constexpr int32_t CODEPAGE_ID_KO = 6;
inline constexpr int32_t CODEPAGE_ID_1252 = 40;
inline constexpr int32_t CODEPAGE_ID_TH = 48;
inline constexpr int32_t CODEPAGE_ID_UNKNOWN = 0;

// The built-in list; entry i has id i + 1.
inline constexpr int kCodepageNameCount = 46;
extern const char* const kCodepageNames[kCodepageNameCount];

// Name of the own code page of a server whose configured code page is UTF-8
// (id 0, class 1): such a server never converts; its clients send UTF-8.
inline constexpr const char* kCodepageUtf8Name = "utf8";

// The identity of one code page: 20 bytes, also the head of CODEPAGE_INFO and
// the listener's code-page head.
struct CODEPAGE_HEAD {
  int32_t id;
  int32_t cpg_class;
  char name[12];
};

// Converts `length` bytes at `text` in place, using `map` where the converter
// is a byte map; the result may be longer, up to `capacity` bytes. Sets
// *out_length and gives 0; gives -66 (text left unchanged) when the result
// does not fit.
using CODEPAGE_CONVERTER = int (*)(char* text, size_t length, size_t capacity, const int32_t* map,
                                   size_t* out_length);

struct CODEPAGE_INFO {
  CODEPAGE_HEAD own;           // the server's (native) code page
  CODEPAGE_HEAD peer;          // the client's code page
  int32_t convert;             // non-zero: texts are converted between the two
  int32_t to_native_map[128];  // entry i: own byte for the peer's byte 0x80 + i
  int32_t to_client_map[128];  // entry i: peer byte for the own byte 0x80 + i
  CODEPAGE_CONVERTER to_client;
  CODEPAGE_CONVERTER to_native;
};

// The class that belongs to an id (ids 1..6 double-byte, 2 EUC-TW, others single).
int32_t CODEPAGE_class_of(int32_t id);

// Fills the head with the machine's code page: its ANSI code page when flag is
// non-zero, its OEM code page when flag is 0. Linux has no such query: the
// values are configured (CODEPAGE_configure, else the environment variables
// VAKANSICODEPAGE and VAKOEMCODEPAGE, else "1252" and "437"); each is a code
// page number (874, 932, 936, 949, 950, 1250..1258, 437, 708, 720, ...), or
// "65001", "utf8" or "utf-8" for UTF-8. Numbers outside the known list give
// the defaults. A UTF-8 configuration gives id 0, class 1, name "utf8".
void CODEPAGE_get(CODEPAGE_HEAD* head, int flag);
void CODEPAGE_get(CODEPAGE_INFO* record, int flag);

// Sets the process's configured ANSI and OEM code pages (texts as above; null
// leaves the value as it is). Called once at start-up, before any record is
// prepared.
void CODEPAGE_configure(const char* ansi, const char* oem);

// In the listener, the own identity already in the record: decides whether
// texts must be converted for a client naming `client_cpg` and prepares the
// to-client direction. 0; -1007 when VAKHOME is unset or the code-page file
// cannot be read; -1006 when the byte map cannot be built (no conversion).
// A client name of null prepares no conversion.
int CODEPAGE_portiercpginit(const char* client_cpg, int dbms_id, CODEPAGE_INFO* record);

// In a worker: copies the own identity into the record, decides, and prepares
// both directions. Results as CODEPAGE_portiercpginit.
int CODEPAGE_svrcpginit(const char* client_cpg, const CODEPAGE_HEAD* own, int dbms_id, CODEPAGE_INFO* record);

// Convert the zero-terminated text held in a buffer of `buffer_size` bytes in
// place, to the client's code page (tocpg) or to the native one (tonative).
// The result keeps its terminator inside the buffer (a text that filled the
// whole buffer without one may fill it again). 0 (also when the record does
// not convert); -65 for a null text or record; -66 when the converted text
// would not fit (the text is then left unchanged); -1 when the record has no
// converter for that direction (the listener prepares only the client's).
int CODEPAGE_tocpg(char* text, int buffer_size, const CODEPAGE_INFO* record);
int CODEPAGE_tonative(char* text, int buffer_size, const CODEPAGE_INFO* record);

// The same for a counted text of `length` bytes in a buffer of `capacity`
// bytes (no terminator is read or written); *new_length receives the length.
int CODEPAGE_tocpg_n(char* text, size_t length, size_t capacity, const CODEPAGE_INFO* record,
                     size_t* new_length);
int CODEPAGE_tonative_n(char* text, size_t length, size_t capacity, const CODEPAGE_INFO* record,
                        size_t* new_length);

// 0 for a single-byte character, 1 for the first byte of a two-byte
// character, 2 for the first byte of a four-byte sequence, judged by the
// record's own code page.
int CODEPAGE_isleadbyte(const CODEPAGE_INFO* record, unsigned char byte, unsigned char next);

// Fold a native text in place to upper or lower case and return it. Letters
// are folded as the "C" locale folds them (ASCII only); in a multibyte code
// page the bytes of multibyte characters are skipped. A null record folds as
// a single-byte code page.
char* VKS_ToUpper(char* text, const CODEPAGE_INFO* record);
char* VKS_ToLower(char* text, const CODEPAGE_INFO* record);

// Fold a text held in the client's code page (buffer of buffer_size bytes):
// when the record converts, convert it to native, fold, convert back; else
// fold it directly. Return the text; a text whose conversion does not fit is
// left unchanged.
char* VKS_CpgToUpper(char* text, int buffer_size, const CODEPAGE_INFO* record);
char* VKS_CpgToLower(char* text, int buffer_size, const CODEPAGE_INFO* record);

// The converters installed by the preparation, for callers and tests.
int CODEPAGE_convert_bytemap(char* text, size_t length, size_t capacity, const int32_t* map,
                             size_t* out_length);
int CODEPAGE_convert_sjis_to_euc(char* text, size_t length, size_t capacity, const int32_t* map,
                                 size_t* out_length);
int CODEPAGE_convert_euc_to_sjis(char* text, size_t length, size_t capacity, const int32_t* map,
                                 size_t* out_length);
int CODEPAGE_convert_big5_to_euctw(char* text, size_t length, size_t capacity, const int32_t* map,
                                   size_t* out_length);
int CODEPAGE_convert_euctw_to_big5(char* text, size_t length, size_t capacity, const int32_t* map,
                                   size_t* out_length);
